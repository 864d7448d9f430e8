/*
 * Turns the command line into an Options value and holds the help text that describes it. A long
 * name leads through kOptions to an OptionId, and the switch in ParseOptions stores the value once
 * the small parsers have checked its text. The first problem ends the parse with a message; rules
 * between options are checked after all of them have been read. A new option needs an id, a table
 * row, a case and an entry in Usage, and these have to be kept in step by hand.
 */
#include "Options.h"

#include <getopt.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace devsim {
namespace {

// The ids start above the range of a character, because getopt_long returns them through the same
// int as the short option 'h' and its own '?' and ':'.
enum OptionId {
  kState = 256,
  kVersion,
  kLink,
  kSave,
  kStats,
  kOnce,
  kRebootDelay,
  kReenumerate,
  kVanishOnReboot,
  kCInterval,
  kSilent,
  kShortReply,
  kGarbage,
  kLongReply,
  kMenuNever,
  kNakBlock,
  kCanBlock,
  kSilentFromBlock,
  kCutAtBlock,
  kFirstAckDelay,
  kAckDelay,
  kNoiseBeforeAck,
  kNoiseGuard,
  kLineRate,
  kKeepVersion,
  kStartDelay,
  kNextUnit,
  kLeaveAfter,
  kStay,
  kAbsent,
  kLog,
  kHelp,
};

// With a null flag pointer getopt_long returns the id in the last column. The second column
// decides whether optarg is set, and the switch relies on it: a case that reads value or *number
// needs required_argument here. getopt_long also accepts unambiguous abbreviations, so "--reb 5"
// means --reboot-delay while "--re" is refused; a new name can make a short form ambiguous. The
// row of zeros ends the table.
const option kOptions[] = {
    {"state", required_argument, nullptr, kState},
    {"version", required_argument, nullptr, kVersion},
    {"link", required_argument, nullptr, kLink},
    {"save", required_argument, nullptr, kSave},
    {"stats", required_argument, nullptr, kStats},
    {"once", no_argument, nullptr, kOnce},
    {"reboot-delay", required_argument, nullptr, kRebootDelay},
    {"reenumerate", no_argument, nullptr, kReenumerate},
    {"vanish-on-reboot", no_argument, nullptr, kVanishOnReboot},
    {"c-interval", required_argument, nullptr, kCInterval},
    {"silent", no_argument, nullptr, kSilent},
    {"short-reply", no_argument, nullptr, kShortReply},
    {"garbage", required_argument, nullptr, kGarbage},
    {"long-reply", no_argument, nullptr, kLongReply},
    {"menu-never", no_argument, nullptr, kMenuNever},
    {"nak-block", required_argument, nullptr, kNakBlock},
    {"can-block", required_argument, nullptr, kCanBlock},
    {"silent-from-block", required_argument, nullptr, kSilentFromBlock},
    {"cut-at-block", required_argument, nullptr, kCutAtBlock},
    {"first-ack-delay", required_argument, nullptr, kFirstAckDelay},
    {"ack-delay", required_argument, nullptr, kAckDelay},
    {"noise-before-ack", no_argument, nullptr, kNoiseBeforeAck},
    {"noise-guard", required_argument, nullptr, kNoiseGuard},
    {"line-rate", no_argument, nullptr, kLineRate},
    {"keep-version", no_argument, nullptr, kKeepVersion},
    {"start-delay", required_argument, nullptr, kStartDelay},
    {"next-unit", required_argument, nullptr, kNextUnit},
    {"leave-after", required_argument, nullptr, kLeaveAfter},
    {"stay", required_argument, nullptr, kStay},
    {"absent", required_argument, nullptr, kAbsent},
    {"log", no_argument, nullptr, kLog},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Takes plain decimal digits that fit 32 bits, and nothing else. from_chars skips no blanks and
// accepts no sign for an unsigned type, so " 5", "+5" and "-5" all fail.
std::optional<std::uint32_t> Number(const char* text) {
  std::uint32_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, value);
  // Each part catches its own kind of input: 4294967296 sets the error for being out of range, and
  // "12ms" stops at the 'm', short of the end.
  if (error != std::errc() || at != end || at == text) return std::nullopt;
  return value;
}

// Shared by --state and --next-unit, so both accept the same names; the match is exact, including
// case.
std::optional<DeviceState> StateOfName(std::string_view name) {
  if (name == "app") return DeviceState::kApplication;
  if (name == "bootloader") return DeviceState::kBootloader;
  return std::nullopt;
}

// One word that the version reply can carry as its fourth.
bool IsVersionWord(std::string_view word) {
  // A blank or line break inside the word would shift the words of the reply, and an empty one
  // would leave the fourth out.
  return !word.empty() && word.find_first_of(" \t\r\n") == std::string_view::npos;
}

// "app:1.05", "bootloader:1.02", "app:1.02:keep-version".
std::optional<NextUnit> ParseNextUnit(std::string_view text) {
  // For "app:1.02:keep-version" the first colon is at 3, which leaves "1.02:keep-version"; the
  // next is at 4 in that rest, so the version becomes "1.02".
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::optional<DeviceState> state = StateOfName(text.substr(0, first));
  std::string_view version = text.substr(first + 1);
  bool keepVersion = false;
  if (const std::size_t second = version.find(':'); second != std::string_view::npos) {
    // The whole remainder has to match, so "app:1.02:" and anything after a third colon are
    // refused. A version given here therefore cannot contain a colon, though one given to
    // --version can.
    if (version.substr(second + 1) != "keep-version") return std::nullopt;
    keepVersion = true;
    version = version.substr(0, second);
  }
  // An unknown state is noticed only here, together with an empty version such as in "app:".
  if (!state || !IsVersionWord(version)) return std::nullopt;
  return NextUnit{*state, std::string(version), keepVersion};
}

}  // namespace

// Returns nullopt on success. After an error the options read before it have already been stored,
// so the caller should not use the half-filled result.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options) {
  DeviceSettings& device = options.device;
  // getopt works through global variables: this one keeps it from printing its own message, since
  // the caller gets the text, and optind starts the scan behind the program name.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int id = getopt_long(argc, argv, "h", kOptions, nullptr);
    if (id == -1) break;
    if (id == '?' || id == ':') {
      // After a bad long option optind has already moved past it: with "--stay" as the last word
      // it equals argc, and the word before it is the one to report.
      return std::string("unknown option or missing value: ") + argv[optind - 1];
    }
    const char* value = optarg;
    std::optional<std::uint32_t> number;
    // Options with a value count as numeric unless they are listed here. A new option that takes
    // text has to join the list, or its value is refused as not a number. Flags have a null value
    // and leave number empty.
    if (value != nullptr && id != kState && id != kVersion && id != kLink && id != kSave && id != kStats &&
        id != kNextUnit) {
      number = Number(value);
      if (!number) return std::string("not a number: ") + value;
    }
    switch (id) {
      case kState:
        if (const auto state = StateOfName(value)) {
          device.start = *state;
        } else {
          return std::string("--state takes app or bootloader, not ") + value;
        }
        break;
      case kVersion:
        if (!IsVersionWord(value)) return "--version takes one word";
        device.version = value;
        break;
      case kKeepVersion: device.keepVersion = true; break;
      // The largest number accepted, 4,294,967,295 ms or about 49.7 days, is some 4.3e15 ns and
      // fits SimTime, so none of the conversions to Ms here can overflow.
      case kStartDelay: device.startTime = Ms(*number); break;
      case kNextUnit:
        if (const auto unit = ParseNextUnit(value)) {
          // Repeats add up in the order given, which is the order of arrival; for the other
          // options that take a value, the last one given wins.
          options.nextUnits.push_back(*unit);
        } else {
          return std::string("--next-unit takes app|bootloader:VERSION[:keep-version], not ") + value;
        }
        break;
      // Giving 0 is not the same as leaving the option out: the optional then holds a time of zero
      // instead of being empty, and the same goes for --stay.
      case kLeaveAfter: device.leaveAfter = Ms(*number); break;
      case kStay: device.stay = Ms(*number); break;
      case kAbsent: options.absentTime = Ms(*number); break;
      case kLink: options.linkPath = value; break;
      case kSave: options.savePath = value; break;
      case kStats: options.statsPath = value; break;
      case kOnce: options.once = true; break;
      case kRebootDelay: device.rebootTime = Ms(*number); break;
      case kReenumerate: options.reenumerate = true; break;
      case kVanishOnReboot: options.vanishOnReboot = true; break;
      case kCInterval:
        // The other durations may be 0, but this one is a repeat period, and 0 would leave no time
        // between one 'C' and the next.
        if (*number == 0) return "--c-interval must be at least 1 ms";
        device.receiver.crcRequestInterval = Ms(*number);
        break;
      case kSilent: device.silent = true; break;
      case kShortReply: device.shortReply = true; break;
      case kGarbage: device.garbageReplies = *number; break;
      case kLongReply: device.longReply = true; break;
      case kMenuNever: device.menuNeverRecognised = true; break;
      case kNakBlock: device.receiver.nakBlock = *number; break;
      case kCanBlock: device.receiver.canBlock = *number; break;
      case kSilentFromBlock: device.receiver.silentFromBlock = *number; break;
      case kCutAtBlock: device.receiver.cutAtBlock = *number; break;
      case kFirstAckDelay: device.receiver.firstAckDelay = Ms(*number); break;
      case kAckDelay: device.receiver.ackDelay = Ms(*number); break;
      case kNoiseBeforeAck: device.receiver.noiseBeforeAck = true; break;
      case kNoiseGuard: device.receiver.noiseGuard = Ms(*number); break;
      case kLineRate: options.lineRate = true; break;
      case kLog: options.log = true; break;
      case 'h':
      // Parsing goes on after this, so a mistake later on the line, as in "--help --stay x", still
      // returns an error.
      case kHelp: options.help = true; break;
      // Reached when an id stands in kOptions but has no case above.
      default: return std::string("unexpected option");
    }
  }
  // What getopt_long leaves over is no option; the simulator takes no plain arguments, so a stray
  // word is reported instead of ignored.
  if (optind < argc) return std::string("unexpected argument: ") + argv[optind];
  // Checked after the loop, so the order in which the two were given does not matter.
  if (options.reenumerate && options.vanishOnReboot) return "--reenumerate and --vanish-on-reboot exclude each other";
  // A terminal that is gone for good would contradict units that are still to come on the line.
  if (!options.nextUnits.empty() && options.vanishOnReboot) {
    return "--next-unit needs a terminal that stays or comes back, not --vanish-on-reboot";
  }
  return std::nullopt;
}

// The defaults in this text are typed by hand and repeat the member initialisers: 1.02, 1000 ms
// and 0 ms in DeviceSettings, 2000 ms in Options. Change both together.
std::string Usage(const char* program) {
  // The text is a raw string: "\r" prints as a backslash and an r, and a closing parenthesis
  // directly before a double quote would end it early.
  return std::string("Usage: ") + program + " [options]\n" +
         R"(Plays a Quendralovix device on a pseudo-terminal. The first line on stdout is the
terminal the program should open; after a restart with --reenumerate the new terminal
follows on a line of its own. Runs until SIGTERM or SIGINT (or, with --once, until one
upload has ended). Status goes to stderr.

Device:
  --state app|bootloader   state at power-on (default app)
  --version X.YY           application firmware version (default 1.02); after an
                           upload, "3" starts the version named in the file
                           (..._FIRMWARE_V1P05.bin -> 1.05)
  --reboot-delay MS        silence between "\r!bootloader\r" and the menu (default 1000)
  --start-delay MS         silence between "3" and the application running (default 0)
  --keep-version           after an upload, "3" starts the old version all the same
  --c-interval MS          the receiver's 'C' cadence before the first block (default 1000)

Units on a line (the first is the device above; each unit shares its other options):
  --next-unit STATE:VERSION[:keep-version]
                           a unit that follows, in STATE (app or bootloader) with
                           application VERSION; repeat for more, in turn
  --leave-after MS         a unit leaves the line MS after its restart into the
                           application ("3")
  --stay MS                a unit never restarted leaves the line MS after the host
                           last did something to it other than asking its version (or
                           after it arrived); longer than the programmer's pauses
  --absent MS              the line's silence before the next unit arrives
                           (default 2000)
  A unit that never leaves keeps the next ones off the line. With --reenumerate the
  terminal goes with a unit that leaves, and the next one comes on a new terminal.

Terminal:
  --link PATH              keep a symbolic link PATH to the terminal (removed at exit)
  --reenumerate            the terminal comes back under a new name after a restart,
                           into the bootloader or the application (the link follows it)
  --vanish-on-reboot       the terminal goes away on the restart into the bootloader
                           and never comes back
  --line-rate              bytes travel no faster than 230400 baud, 8N2 (20,945 bytes/s)
  --noise-guard MS         a receiver made for a noisy line: it answers a broken block
                           only after MS ms of quiet, dropping the rest of the block, and
                           takes an EOT only when MS ms of quiet follow it

Images:
  --save FILE              write every image received to FILE (replaced each time)
  --stats FILE             write the figures of each image's data phase to FILE
                           (replaced each time): one line of key=value pairs, see
                           the README
  --once                   exit after the first upload; status 0 when it completed

Faults:
  --silent                 answer nothing at all
  --short-reply            answer the version command with four characters
  --garbage N              the first N version replies are noise
  --long-reply             a version reply longer than 63 bytes
  --menu-never             the bootloader's answers are never recognised as its menu
                           ("Invalid Number" appears, but not at the start)
  --nak-block N            answer block N with NAK every time (0 is block 0, the header)
  --can-block N            cancel the transfer with CAN CAN at block N
  --silent-from-block N    hang at block N: answer nothing from there on
  --cut-at-block N         drop off the line at block N (the terminal goes away)
  --first-ack-delay MS     hold back the answer to block 0 (flash erase)
  --ack-delay MS           hold back every acknowledgement
  --noise-before-ack       one byte of line noise (FF) just ahead of every ACK, in the
                           same write, as a USB adapter delivers them together

  --log                    trace commands, blocks and answers on stderr
  --help                   this text
)";
}

}  // namespace devsim
