/*
 * Takes Telnet input apart and builds Telnet output. The decoder keeps its state between Feed
 * calls, so a command cut by a receive continues with the next one, and it reports to the sink as
 * it goes. The Append functions and Negotiation only add bytes to the caller's buffer; sending
 * them is the caller's job.
 */
#include "remote/Telnet.h"

#include <algorithm>

namespace remote::telnet {

void Decoder::Feed(const std::uint8_t* bytes, std::size_t size, ISink& sink) {
  // Runs of plain data go to the sink in one piece.
  std::size_t runStart = 0;
  // Passes on the bytes from runStart up to, but not including, end; an empty run makes no OnData
  // call.
  const auto flushRun = [&](std::size_t end) {
    if (end > runStart) sink.OnData(bytes + runStart, end - runStart);
  };

  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (state_) {
      case State::kInData:
        if (byte == kIac) {
          flushRun(i);
          state_ = State::kAfterIac;
        }
        // Skipping the update of runStart below is what lets a run grow; the other states move it
        // past each command byte. For 41 FF FF 42 the sink gets 41, then a single FF, then 42.
        continue;  // the run goes on
      case State::kAfterIac:
        if (byte == kIac) {
          const std::uint8_t escaped = kIac;
          sink.OnData(&escaped, 1);
          state_ = State::kInData;
        } else {
          Command(byte);
        }
        break;
      case State::kAfterVerb:
        sink.OnNegotiation(verb_, byte);
        state_ = State::kInData;
        break;
      case State::kInSub:
        if (byte == kIac) {
          // Bytes past the limit are discarded but still scanned, so the closing IAC is found and
          // the decoder returns to data.
          state_ = State::kSubAfterIac;
        } else if (sub_.size() < kMaxSubnegotiation) {
          sub_.push_back(byte);
        }
        break;
      case State::kSubAfterIac:
        if (byte == kIac) {
          if (sub_.size() < kMaxSubnegotiation) sub_.push_back(kIac);
          state_ = State::kInSub;
        } else {
          // IAC SE ends it; a peer that ends it with another command is taken to mean the
          // same, and the command counts as one of its own.
          if (!sub_.empty()) sink.OnSubnegotiation(sub_);
          // For SE this just returns to data; for a verb or SB it starts that command.
          Command(byte);
        }
        break;
    }
    runStart = i + 1;
  }
  // The sink gets pointers into the caller's buffer, so a run cannot wait for the next Feed. In
  // the other states the run was already flushed at the IAC.
  if (state_ == State::kInData) flushRun(size);
}

void Decoder::Command(std::uint8_t byte) {
  // Set first, so that a command that is neither a verb nor SB is dropped by doing nothing more.
  state_ = State::kInData;
  if (byte >= kWill && byte <= kDont) {
    verb_ = byte;
    state_ = State::kAfterVerb;
  } else if (byte == kSb) {
    sub_.clear();
    state_ = State::kInSub;
  }
}

void AppendEscaped(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {kIac, verb, option});
}

void AppendSubnegotiation(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {kIac, kSb});
  AppendEscaped(body.data(), body.size(), out);
  out.insert(out.end(), {kIac, kSe});
}

// Walks from the front because a byte alone does not show whether it is data or part of a command;
// bytes must therefore begin at a unit's start. For FF FB 00 41, any position from 0 to 2 gives 3,
// and position 3 gives 4.
std::size_t UnitEnd(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = start + 1;
    if (bytes[start] == kIac && end < bytes.size()) {
      const std::uint8_t command = bytes[end];
      if (command >= kWill && command <= kDont) {
        end = start + 3;
      } else if (command == kSb) {
        // Up to IAC SE; a doubled 0xFF inside is part of the body.
        for (end = start + 2; end < bytes.size(); ++end) {
          if (bytes[end] != kIac) continue;
          if (end + 1 < bytes.size() && bytes[end + 1] == kSe) {
            end += 2;
            break;
          }
          // Steps over the byte after this IAC, so that in FF FF F0 the second FF is not paired
          // with F0 and taken for the end.
          ++end;
        }
      } else {
        end = start + 2;  // a doubled 0xFF or a two-byte command
      }
    }
    // The steps above may pass the end when the last unit is incomplete.
    end = std::min(end, bytes.size());
    if (at < end) return end;
    start = end;
  }
  return bytes.size();
}

Negotiation::Negotiation(std::initializer_list<std::uint8_t> weDo, std::initializer_list<std::uint8_t> theyMayDo) {
  for (const std::uint8_t option : weDo) ours_[option].allowed = true;
  for (const std::uint8_t option : theyMayDo) theirs_[option].allowed = true;
}

void Negotiation::Ask(Side side, std::uint8_t option, std::vector<std::uint8_t>& out) {
  OptionState& state = side == Side::kOurs ? ours_[option] : theirs_[option];
  state.asked = true;
  AppendNegotiation(side == Side::kOurs ? kWill : kDo, option, out);
}

void Negotiation::Take(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
  const bool aboutUs = verb == kDo || verb == kDont;
  const bool wanted = verb == kWill || verb == kDo;
  OptionState& state = aboutUs ? ours_[option] : theirs_[option];
  const std::uint8_t yes = aboutUs ? kWill : kDo;
  const std::uint8_t no = aboutUs ? kWont : kDont;

  if (state.asked) {
    // The answer to our own request: nothing more to say.
    state.asked = false;
    // An agreement to an option that was asked for but is not in the allowed set leaves it off.
    state.enabled = wanted && state.allowed;
  } else if (wanted && !state.enabled) {
    state.enabled = state.allowed;
    // Reached only on an unsolicited request. A repeated DO for an option already on matches no
    // branch and gets no answer, which is what stops a loop.
    AppendNegotiation(state.enabled ? yes : no, option, out);
  } else if (!wanted && state.enabled) {
    state.enabled = false;
    AppendNegotiation(no, option, out);
  }
}

}  // namespace remote::telnet
