// korvane-ymodem-bench: how fast the program's YMODEM sender moves an image over the
// device's line, next to lrzsz's sz on the same simulated line. A benchmark, not a
// test: it prints a table and the goals met or missed, and fails only when a transfer
// does (tools/bench/ymodem-bench.sh builds it and runs it).

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Process.h"
#include "Transfers.h"

namespace bench {
namespace {

// 230400 baud with a start bit, eight data bits and two stop bits: 11 bit times a byte.
constexpr double kLineSecondsPerByte = 11.0 / 230400;

// The goals.
constexpr double kEfficiencyGoal = 0.99;        // with no acknowledgement delay
constexpr double kRemoteEfficiencyGoal = 0.95;  // the same through a port server on loopback
// Compared with CPU time over wall time, both from the sender's whole run. PrintGoals spells this
// limit out as "0.3 %" in a fixed text, so a change here needs the same change there.
constexpr double kCpuShareGoal = 0.003;         // of the sender's wall time (sz needs about 0.001)

// The defaults make a complete run without arguments, apart from the empty paths, which
// ParseOptions tries to fill once it has read the whole command line. kUsage repeats these
// defaults in words, so the two have to be changed together.
struct Options {
  std::vector<std::uint32_t> sizes{64 * 1024, 492 * 1024};  // 492 KiB: the whole flash, 503,808 bytes
  std::vector<unsigned> ackDelaysMs{0, 5};
  unsigned runs = 1;
  std::string devsim = KORVANE_SIMULATOR_PATH;
  std::string sz;
  bool keep = false;
  bool trace = false;
  bool realtimeSimulator = false;
  bool remote = false;
  bool charDelay = false;
  std::string ser2net;
  bool help = false;
};

// Goes to stdout for --help and to stderr after a command line that ParseOptions rejects.
constexpr const char* kUsage = R"(Usage: korvane-ymodem-bench [options]
Sends images to korvane-devsim at line rate (230400 baud, 8N2), once with the
program's YMODEM sender and once with lrzsz's sz --ymodem -k, and prints the data
phase as the simulated device measured it.

  --sizes KIB,...     image sizes in KiB, 1 to 492 (default 64,492)
  --ack-delays MS,... the device's delay before each acknowledgement (default 0,5)
  --runs N            transfers per sender and row; the median is shown (default 1)
  --devsim PATH       the simulator (default: the one built next to this program)
  --sz PATH           lrzsz's sz (default: sz or lsz on PATH)
  --keep              keep the work directory (images, logs, the simulator's figures)
  --trace             the simulator traces every block in its log (with --keep)
  --realtime-simulator
                      run the simulator with real-time priority (SCHED_FIFO; root or
                      CAP_SYS_NICE), so that its reads, which time the bytes, are
                      not held up by other work on the machine
  --remote            only the program's sender, on a remote port: ser2net serves the
                      simulator's terminal on 127.0.0.1 with RFC 2217, and the TCP
                      segments of each transfer are counted (default sizes: 492)
  --ser2net PATH      ser2net (default: on PATH or in /usr/sbin)
  --chardelay         leave ser2net's chardelay on (its default), which holds each
                      byte from the device a few milliseconds before sending it on
)";

// Reads unsigned numbers separated by commas, and gives nothing unless every piece is a number in
// full. An empty text, a blank, a sign, a value too large for Number or two commas in a row are
// refused. One trailing comma passes, because the text is used up after it: "64," gives just 64.
template <typename Number>
std::optional<std::vector<Number>> NumberList(std::string_view text) {
  std::vector<Number> numbers;
  while (!text.empty()) {
    // Without a further comma, find returns npos, and min turns that into the end of the text. For
    // "64,492" the first piece ends at 2 and three characters are removed; the second ends at 3,
    // its own length.
    const std::size_t comma = std::min(text.find(','), text.size());
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + comma, value);
    // from_chars stops quietly at the first character it can't use, so "64k" would pass as 64 if
    // the end were not checked too.
    if (error != std::errc() || end != text.data() + comma) return std::nullopt;
    numbers.push_back(value);
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

// Gives nothing for an unknown option, a missing value or a value out of range, and main then
// prints the usage. --help doesn't stop the reading, so a wrong option after it still counts as an
// error.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  bool sizesGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Steps over the next argument only when there is one; otherwise it returns null, which each
    // caller turns into a refusal. The value is taken as it stands, even when it looks like an
    // option.
    auto takeValue = [&]() -> const char* {
      if (value != nullptr) ++i;
      return value;
    };
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--keep") {
      options.keep = true;
    } else if (option == "--trace") {
      options.trace = true;
    } else if (option == "--realtime-simulator") {
      options.realtimeSimulator = true;
    } else if (option == "--remote") {
      options.remote = true;
    } else if (option == "--chardelay") {
      options.charDelay = true;
    } else if (option == "--sizes") {
      const char* text = takeValue();
      const auto kib = text ? NumberList<std::uint32_t>(text) : std::nullopt;
      // The device's flash takes 492 KiB at most.
      if (!kib || std::any_of(kib->begin(), kib->end(), [](std::uint32_t k) { return k == 0 || k > 492; })) {
        return std::nullopt;
      }
      // The first --sizes replaces the defaults instead of adding to them, and a later one
      // replaces the earlier. With k at most 492, k * 1024 reaches 503,808 at most and can't
      // overflow.
      options.sizes.clear();
      for (const std::uint32_t k : *kib) options.sizes.push_back(k * 1024);
      sizesGiven = true;
    } else if (option == "--ack-delays") {
      const char* text = takeValue();
      const auto delays = text ? NumberList<unsigned>(text) : std::nullopt;
      if (!delays) return std::nullopt;
      options.ackDelaysMs = *delays;
    } else if (option == "--runs") {
      const char* text = takeValue();
      const auto runs = text ? NumberList<unsigned>(text) : std::nullopt;
      // Zero runs must be refused here: Median would get an empty vector and read an element that
      // isn't there.
      if (!runs || runs->size() != 1 || runs->front() == 0) return std::nullopt;
      options.runs = runs->front();
    } else if (option == "--devsim" || option == "--sz" || option == "--ser2net") {
      const char* path = takeValue();
      if (path == nullptr) return std::nullopt;
      (option == "--sz" ? options.sz : option == "--ser2net" ? options.ser2net : options.devsim) = path;
    } else {
      return std::nullopt;
    }
  }
  // Waits until all options are read, so that --remote, --sz and --ser2net work in any order. An
  // empty sz path is also what keeps main from running sz on a remote port.
  if (options.remote) {
    // sz speaks no RFC 2217; ser2net usually lies outside a user's PATH.
    options.sz.clear();
    if (options.ser2net.empty()) options.ser2net = peers::FindOnPath({"ser2net"});
    if (options.ser2net.empty() && access("/usr/sbin/ser2net", X_OK) == 0) options.ser2net = "/usr/sbin/ser2net";
    // Needs the flag, since the sizes alone don't tell the defaults from the same list given by
    // the user.
    if (!sizesGiven) options.sizes = {492 * 1024};
  } else if (options.sz.empty()) {
    options.sz = peers::FindOnPath({"sz", "lsz"});
  }
  return options;
}

// A pseudo-random image: nothing in it helps or hinders a sender.
Image MakeImage(const std::string& dir, std::uint32_t size) {
  Image image;
  image.name = "bench_Quendralovix_FIRMWARE_V1P05_" + std::to_string(size / 1024) + "k.bin";
  image.path = dir + "/" + image.name;
  // Seeded with the size, so an image of a given size has the same bytes in every run of the
  // benchmark and results stay comparable. Each byte is the top eight of the generator's 32 bits.
  std::mt19937 random(size);
  image.bytes.resize(size);
  for (std::uint8_t& byte : image.bytes) byte = static_cast<std::uint8_t>(random() >> 24);
  // The stream is a temporary, closed at the end of this statement, so the file has been flushed
  // before a sender opens it by its path.
  std::ofstream(image.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(size));
  return image;
}

// The run with the median data phase of several.
Transfer Median(std::vector<Transfer> runs) {
  // One failed run stands for the whole row, so that a failure can't vanish behind the good runs
  // around it.
  for (const Transfer& run : runs) {
    if (!run.failure.empty()) return run;
  }
  std::sort(runs.begin(), runs.end(),
            [](const Transfer& a, const Transfer& b) { return a.line.seconds < b.line.seconds; });
  // Needs at least one run. With an even number this is the slower of the two in the middle: of
  // four runs, index 2, the third fastest. No average is formed, so all figures of a row come from
  // one real transfer.
  return runs[runs.size() / 2];
}

// One line of the benchmark: a size and a delay, with the median run of each sender.
struct Row {
  std::uint32_t size = 0;
  unsigned ackDelayMs = 0;
  Transfer ours;
  std::optional<Transfer> sz;  // nothing when sz is not installed
};

double CapacitySeconds(const Transfer& transfer) {
  return static_cast<double>(transfer.line.bytes) * kLineSecondsPerByte;
}

// 24.053 s of capacity in a measured 24.2 s give 0.994. Without a measured time the result is 0,
// which misses the goal instead of dividing by zero.
double Efficiency(const Transfer& transfer) {
  return transfer.line.seconds > 0 ? CapacitySeconds(transfer) / transfer.line.seconds : 0;
}

// Relates to the sender's whole run, waits included, and not to the data phase that Efficiency
// uses.
double CpuShare(const Transfer& transfer) {
  return transfer.senderSeconds > 0 ? transfer.senderCpuSeconds / transfer.senderSeconds : 0;
}

// False both for a transfer that never ran and for one that failed; callers that must tell these
// apart test the optional first. A plain Transfer converts to the optional, so it serves for both
// senders.
bool Succeeded(const std::optional<Transfer>& transfer) {
  return transfer && transfer->failure.empty();
}

// 503808 -> "503,808"
std::string Grouped(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so a comma already set doesn't shift the places still to come. The index
  // is signed: for "64" it starts at -1 and the loop ends at once, where an unsigned one would
  // wrap around. Stopping at 0 avoids a leading comma in "503,808".
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string SizeText(std::uint32_t size) {
  return std::to_string(size / 1024) + " KiB";
}

// A failed transfer has no figures worth showing, so its reason takes the place of the remaining
// columns.
void PrintTransfer(const Row& row, const char* sender, const Transfer& transfer, const char* ratio) {
  std::printf("%-8s %4u ms  %-6s", SizeText(row.size).c_str(), row.ackDelayMs, sender);
  if (!transfer.failure.empty()) {
    std::printf("  FAILED: %s\n", transfer.failure.c_str());
    return;
  }
  // The widths add up to those of the heading in PrintTable: "%9.3f s" fills 11 places, "%6.2f %%"
  // fills 8. Change both together.
  std::printf(" %10s %9.3f s %9.3f s %8.3f %9s %9.3f s %6.2f %%\n", Grouped(transfer.line.bytes).c_str(),
              CapacitySeconds(transfer), transfer.line.seconds, Efficiency(transfer), ratio, transfer.senderCpuSeconds,
              100.0 * CpuShare(transfer));
}

void PrintTable(const std::vector<Row>& rows) {
  std::printf("%-8s %7s  %-6s %10s %11s %11s %8s %9s %11s %8s\n", "image", "ack", "sender", "wire bytes", "capacity",
              "measured", "effic.", "ours/sz", "CPU", "CPU/wall");
  for (const Row& row : rows) {
    char ratio[16] = "-";
    // The ratio stays "-" unless both senders succeeded, since a failed transfer's time means
    // nothing. Below 1 ours was faster: 24.2 s against 24.6 s gives 0.984.
    if (Succeeded(row.ours) && Succeeded(row.sz)) {
      std::snprintf(ratio, sizeof ratio, "%.3f", row.ours.line.seconds / row.sz->line.seconds);
    }
    PrintTransfer(row, "ours", row.ours, ratio);
    if (row.sz) PrintTransfer(row, "sz", *row.sz, "");
  }
}

// What the TCP connection carried from the sender's start to its end: the segments
// with data that the kernel sent (TCP_INFO's tcpi_data_segs_out), per YMODEM block.
void PrintTcpFigures(const std::vector<Row>& rows) {
  std::printf("\n%-8s %7s  %14s %14s %12s %12s\n", "image", "ack", "data segs out", "segs/block", "bytes out",
              "segs in");
  for (const Row& row : rows) {
    // Only remote transfers carry TCP counters, and a failed one is left out here because
    // PrintTable already names its failure.
    if (!Succeeded(row.ours) || !row.ours.tcp) continue;
    const TcpCounters& tcp = *row.ours.tcp;
    // The segments cover the sender's whole run but the blocks only the data phase, so the
    // quotient lies a little above 1 even when each block travels in one segment.
    const double blocks = row.ours.line.blocks;
    std::printf("%-8s %4u ms  %14s %14.2f %12s %12s\n", SizeText(row.size).c_str(), row.ackDelayMs,
                Grouped(tcp.dataSegmentsOut).c_str(),
                blocks > 0 ? static_cast<double>(tcp.dataSegmentsOut) / blocks : 0, Grouped(tcp.bytesOut).c_str(),
                Grouped(tcp.segmentsIn).c_str());
  }
  std::printf(
      "data segs out: TCP segments with data the kernel sent on the connection while the sender ran (block 0 to the "
      "closing block),\nas TCP_INFO counts them; segs/block: that per data block; segs in: all segments received, "
      "acknowledgements included.\n");
}

// Each goal starts without a verdict and with the reason for that as its detail; PrintGoals
// replaces both once a row can judge it.
struct Goal {
  std::string text;
  std::optional<bool> met;  // nothing when no row could judge it
  std::string detail;
};

void PrintGoal(const Goal& goal) {
  // Absence is tested first, because only then may the verdict be read.
  const char* verdict = !goal.met ? "n/a " : *goal.met ? "PASS" : "MISS";
  std::printf("  %s  %s (%s)\n", verdict, goal.text.c_str(), goal.detail.c_str());
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The goals are about our sender; a failed transfer of ours misses them all.
void PrintGoals(const std::vector<Row>& rows, double efficiencyGoal) {
  Goal efficiency{"efficiency at least " + Fixed(efficiencyGoal, 2) + " with no acknowledgement delay", std::nullopt,
                  "no such row"};
  Goal pace{"no slower than sz on every row: ours/sz at most 1.000", std::nullopt, "sz not run"};
  Goal idle{"CPU time at most 0.3 % of the sender's wall time", std::nullopt, "no row"};
  if (std::any_of(rows.begin(), rows.end(), [](const Row& row) { return !Succeeded(row.ours); })) {
    for (Goal* goal : {&efficiency, &pace, &idle}) {
      goal->met = false;
      goal->detail = "a transfer of ours failed";
    }
  } else {
    std::optional<double> lowestEfficiency;
    std::optional<double> highestRatio;
    bool szFailed = false;
    double highestShare = 0;
    for (const Row& row : rows) {
      // Starts from 2, above any real efficiency, so the first row without delay sets the value
      // and later ones can only lower it. Rows with a delay are left out: there the line has to
      // stand idle.
      if (row.ackDelayMs == 0) lowestEfficiency = std::min(lowestEfficiency.value_or(2), Efficiency(row.ours));
      // A row without sz is no failure; only an sz that ran and failed is.
      if (row.sz && !Succeeded(row.sz)) szFailed = true;
      if (Succeeded(row.sz)) {
        highestRatio = std::max(highestRatio.value_or(0), row.ours.line.seconds / row.sz->line.seconds);
      }
      highestShare = std::max(highestShare, CpuShare(row.ours));
    }
    // Stays without a verdict when no row has delay 0, as with --ack-delays 5.
    if (lowestEfficiency)
      efficiency = {efficiency.text, *lowestEfficiency >= efficiencyGoal, "lowest " + Fixed(*lowestEfficiency, 3)};
    // A failed sz leaves a row without a comparison, so "on every row" can't be shown and the goal
    // counts as missed, however good the other ratios are.
    if (szFailed) {
      pace = {pace.text, false, "sz failed on a row"};
    } else if (highestRatio) {
      // The slowest row decides, and the unrounded ratio is compared: 1.0004 is shown as 1.000 and
      // still misses.
      pace = {pace.text, *highestRatio <= 1.0, "highest " + Fixed(*highestRatio, 3)};
    }
    if (!rows.empty())
      idle = {idle.text, highestShare <= kCpuShareGoal, "highest " + Fixed(100 * highestShare, 2) + " %"};
  }
  PrintGoal(efficiency);
  PrintGoal(pace);
  PrintGoal(idle);
}

// Decides the exit status. A missing sz doesn't count against it, and neither do missed goals.
bool AllTransferred(const std::vector<Row>& rows) {
  return std::all_of(rows.begin(), rows.end(),
                     [](const Row& row) { return Succeeded(row.ours) && (!row.sz || Succeeded(row.sz)); });
}

std::string Machine() {
  utsname name{};
  uname(&name);
  return std::string(name.sysname) + " " + name.release + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
         " CPUs";
}

}  // namespace
}  // namespace bench

// Checks everything it needs, runs the transfers, then prints the tables and goals. Status 0 means
// every transfer worked, 1 that one failed, 2 that the benchmark couldn't start.
int main(int argc, char** argv) {
  using namespace bench;
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options || options->help) {
    std::fputs(kUsage, options ? stdout : stderr);
    return options ? 0 : 2;
  }
  // This check and the next come before the work directory is made, so returning early leaves
  // nothing behind.
  if (access(options->devsim.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "korvane-ymodem-bench: no simulator at %s\n", options->devsim.c_str());
    return 2;
  }
  if (options->remote && options->ser2net.empty()) {
    std::fprintf(stderr, "korvane-ymodem-bench: --remote needs ser2net (apt-get install ser2net, or --ser2net PATH)\n");
    return 2;
  }

  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
  // X's.
  char pattern[] = "/tmp/korvane-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("korvane-ymodem-bench: mkdtemp");
    return 2;
  }
  Setup setup;
  setup.devsim = options->devsim;
  setup.sz = options->sz;
  setup.ser2net = options->ser2net;
  setup.ser2netCharDelay = options->charDelay;
  setup.workDir = pattern;
  setup.trace = options->trace;
  setup.realtimeSimulator = options->realtimeSimulator;

  std::printf("YMODEM data phase on korvane-devsim --line-rate (230400 baud, 8N2: 11 bits a byte)%s\n",
              setup.realtimeSimulator ? ", simulator at real-time priority" : "");
  if (options->remote) {
    std::printf("ours: the program's sender (%s build) on rfc2217://127.0.0.1, %s in front of the simulator%s\n",
                KORVANE_BUILD_TYPE, setup.ser2net.c_str(),
                setup.ser2netCharDelay ? " (chardelay on)" : " (chardelay: false)");
  } else {
    std::printf("ours: the program's sender (%s build), one write call per frame; sz: %s\n", KORVANE_BUILD_TYPE,
                setup.sz.empty() ? "not found" : (setup.sz + " --ymodem -k").c_str());
  }
  std::printf("%u run(s) per sender and row, median shown; %s\n\n", options->runs, Machine().c_str());
  // Into a file or pipe stdout is buffered, while the progress lines go to stderr at once; without
  // this the heading would come out after them.
  std::fflush(stdout);

  std::vector<Row> rows;
  for (const std::uint32_t size : options->sizes) {
    const Image image = MakeImage(setup.workDir, size);
    for (const unsigned delay : options->ackDelaysMs) {
      setup.ackDelayMs = delay;
      std::vector<Transfer> ours;
      std::vector<Transfer> sz;
      // The two senders take turns within each run, so a slow change in the machine's load touches
      // both and not just one.
      for (unsigned run = 0; run < options->runs; ++run) {
        std::fprintf(stderr, "  %s, ack delay %u ms, run %u ...\n", SizeText(size).c_str(), delay, run + 1);
        ours.push_back(options->remote ? SendThroughSer2net(setup, image) : SendWithOurs(setup, image));
        if (!setup.sz.empty()) sz.push_back(SendWithSz(setup, image));
      }
      Row row{size, delay, Median(std::move(ours)), std::nullopt};
      if (!sz.empty()) row.sz = Median(std::move(sz));
      rows.push_back(std::move(row));
    }
  }

  PrintTable(rows);
  if (options->remote) PrintTcpFigures(rows);
  std::printf(
      "\nwire bytes: all the sender put on the line from the first data block to the EOT; capacity: wire bytes x 11 "
      "/ 230400 s;\nmeasured: the data phase as the simulator timed it, first data byte to the EOT's ACK; effic.: "
      "capacity / measured;\nCPU: the sender's user + system time for its whole run (ours: the thread in the sender; "
      "sz: the process),\nCPU/wall: that against the run's wall time (both include their waits before and after the "
      "data).\n");
  std::printf("\nGoals (ours):\n");
  PrintGoals(rows, options->remote ? kRemoteEfficiencyGoal : kEfficiencyGoal);

  if (options->keep) {
    std::printf("\nwork directory kept: %s\n", setup.workDir.c_str());
  } else {
    // Taking an error code keeps remove_all from throwing over a leftover file, so cleaning up
    // can't change the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(setup.workDir, ignored);
  }
  return AllTransferred(rows) ? 0 : 1;
}
