/*
 * Generates a folder tree of synthetic files whose sizes and contents follow from a plan and a
 * seed. The plan splits the suite into components with fixed shares and gives each file a weight,
 * a kind of content and a share of random data. The shell executable is copied or generated first,
 * because its size is taken off the budget that the components divide. Each generated file gets
 * its own generator, seeded from the suite's seed and the file's path, and is streamed in chunks
 * through one shared buffer. The first reported failure ends the run and leaves the files written
 * so far.
 */
#include "demo_suite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "file_writer.h"
#include "payload/minisign.h"
#include "global/utf8_path.h"

namespace zrk::payloadtool {
namespace {

namespace fs = std::filesystem;

// splitmix64: small, fast and good enough for test data; fixed by the seed.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
  // result lies in [0, 1) and never rounds up to 1.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Skewed towards small indices, like word frequencies.
  std::size_t skewed(std::size_t n) {
    // Cubing pulls the draws down: with n = 16, u = 0.5 gives index 2, so half of the draws land
    // on the first two entries. n must be at least 1, since n - 1 would wrap at 0.
    double u = unit();
    return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u * u));
  }

 private:
  std::uint64_t state_;
};

// Turns a path into a number to mix into the seed, with one xor and one multiplication per byte.
// Changing a constant changes the content of every generated file.
std::uint64_t hashName(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return h;
}

enum class Kind { Random, Binary, Database, Log, Markup };

// A vocabulary of made-up identifiers shared by every generator.
const std::vector<std::string>& vocabulary() {
  // Built once, on the first call, from a fixed seed of its own, so the suite's seed picks among
  // the words but does not change them. Their order matters too, because skewed() favours the
  // front of the list.
  static const std::vector<std::string> words = [] {
    static constexpr std::array<std::string_view, 24> syllables = {
        "ka", "ter", "mo", "lin", "pra", "xis", "do", "ven", "ru", "sta", "qui", "bel",
        "na", "gor", "fi", "lex", "tu", "mar", "zen", "pol", "chi", "ad", "or", "um"};
    Rng rng(42);
    std::vector<std::string> list;
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      std::size_t parts = 1 + rng.below(4);
      for (std::size_t p = 0; p < parts; ++p) word += syllables[rng.below(syllables.size())];
      if (rng.below(3) == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      list.push_back(std::move(word));
    }
    return list;
  }();
  return words;
}

// Fills `out` with bytes of one kind, continuing from `counter` (a running record number).
class ContentGenerator {
 public:
  ContentGenerator(Kind kind, double randomShare, std::uint64_t seed)
      : kind_(kind), randomShare_(randomShare), rng_(seed) {}

  // Appends about `want` bytes to `out`.
  void fill(std::string& out, std::size_t want) {
    std::size_t target = out.size() + want;
    while (out.size() < target) {
      // Decided anew for each segment of up to 32 KiB, so a share of 0.30 makes about three
      // segments in ten random. A file shorter than one segment is therefore either all random or
      // all tokens.
      bool random = kind_ == Kind::Random || rng_.unit() < randomShare_;
      std::size_t segment = std::min<std::size_t>(target - out.size(), kSegment);
      if (random) {
        appendRandom(out, segment);
      } else {
        std::size_t end = out.size() + segment;
        while (out.size() < end) appendToken(out);
      }
    }
    // Tokens are appended whole and may run past the target: a 64-byte record begun 40 bytes
    // before it overshoots by 24. The cut makes the length exact, which writeGenerated() needs
    // when it subtracts the buffer's size from an unsigned remainder.
    out.resize(target);
  }

 private:
  static constexpr std::size_t kSegment = 32 * 1024;
  static constexpr std::size_t kRepeatWindow = 4096;

  void appendRandom(std::string& out, std::size_t count) {
    std::size_t start = out.size();
    out.resize(start + count);
    // One draw gives eight bytes, taken lowest first by shifting, so the machine's byte order
    // plays no part. For a count of 20 the third draw supplies only 4.
    for (std::size_t i = 0; i < count; i += 8) {
      std::uint64_t v = rng_.next();
      std::size_t n = std::min<std::size_t>(8, count - i);
      for (std::size_t b = 0; b < n; ++b) out[start + i + b] = static_cast<char>((v >> (8 * b)) & 0xff);
    }
  }

  const std::string& word() { return vocabulary()[rng_.skewed(vocabulary().size())]; }

  void appendToken(std::string& out) {
    // Real files repeat themselves: code idioms, record layouts, phrases.
    if (out.size() > kRepeatWindow && rng_.below(100) < 36) {
      // Copies 16 to 63 bytes from a start 1 to 4032 bytes before the end, well within the 32 KiB
      // that gzip looks back. The size check above keeps the start from going below zero; close to
      // the end substr() returns just what is there.
      std::size_t length = 16 + rng_.below(48);
      std::string chunk = out.substr(out.size() - 1 - rng_.below(kRepeatWindow - 64), length);
      out += chunk;
      return;
    }
    switch (kind_) {
      case Kind::Binary: return appendInstruction(out);
      case Kind::Database: return appendRecord(out);
      case Kind::Log: return appendLogLine(out);
      case Kind::Markup: return appendMarkup(out);
      case Kind::Random: return appendRandom(out, 64);
    }
  }

  // Machine code: common opcode patterns with their usual small operands, alignment padding
  // and string tables.
  void appendInstruction(std::string& out) {
    static constexpr std::array<std::string_view, 16> opcodes = {
        "\x48\x89\xe5", "\x48\x83\xec", "\xe8", "\x48\x8b\x45", "\x89\x45", "\x0f\x84",
        "\x48\x8d\x0d", "\xc3", "\x55", "\x41\x57", "\x48\x85\xc0", "\x74", "\xeb",
        "\x48\x89\x5c\x24", "\x66\x0f\x1f\x44", "\xff\x15"};
    static constexpr std::array<std::uint8_t, 16> operands = {0x08, 0x10, 0x00, 0x20, 0x18, 0x28, 0x01,
                                                              0x30, 0x40, 0xf8, 0x38, 0x48, 0xff, 0x50,
                                                              0x60, 0x04};
    // Out of 100 draws about 80 give an opcode with its operand, 8 a run of zeros, 4 a run of 0xcc
    // and 8 a zero-terminated word.
    std::uint64_t pick = rng_.below(100);
    if (pick < 80) {
      std::size_t op = rng_.skewed(opcodes.size());
      out += opcodes[op];
      out.push_back(static_cast<char>(operands[rng_.skewed(operands.size())]));
      // The opcodes at these positions get three more bytes, which makes their operand four bytes
      // wide. Reordering the table means changing these numbers as well.
      if (op == 2 || op == 5 || op == 15) out.append(3, static_cast<char>(op == 2 ? 0xff : 0x00));
    } else if (pick < 92) {
      out.append(8, static_cast<char>(pick < 88 ? 0x00 : 0xcc));
    } else {
      out += word();
      out += '\0';
    }
  }

  // Fixed-width database pages: record number, small fields, a text column, zero padding.
  void appendRecord(std::string& out) {
    // A record takes 64 bytes: a 16-byte header, with the number in bytes 0 to 3 and the date
    // value in bytes 8 to 11, both lowest byte first, and 48 bytes of text. Header bytes that are
    // not set stay zero.
    std::uint64_t id = ++counter_;
    std::array<char, 16> header{};
    for (int b = 0; b < 4; ++b) header[b] = static_cast<char>((id >> (8 * b)) & 0xff);
    header[4] = static_cast<char>(rng_.below(8));
    header[5] = static_cast<char>(rng_.below(200));
    std::uint64_t date = 20260101 + rng_.below(400);
    for (int b = 0; b < 4; ++b) header[8 + b] = static_cast<char>((date >> (8 * b)) & 0xff);
    out.append(header.data(), header.size());
    std::string text = word() + " " + word();
    // Two words and a space need at most 12 + 1 + 12 = 25 characters, so this pads and never cuts.
    text.resize(48, '\0');
    out += text;
    if (id % 40 == 0) out.append(256 + rng_.below(512), '\0');  // free space at a page end
  }

  void appendLogLine(std::string& out) {
    static constexpr std::array<std::string_view, 4> levels = {"INF", "DBG", "WRN", "ERR"};
    ++counter_;
    out += fmt::format("2026-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] {}.{}: {} {} id={}\r\n",
                       1 + counter_ / 500000 % 12, 1 + counter_ / 20000 % 28, counter_ / 800 % 24,
                       counter_ / 60 % 60, counter_ % 60, counter_ * 7 % 1000, levels[rng_.skewed(levels.size())],
                       word(), word(), word(), word(), counter_);
  }

  void appendMarkup(std::string& out) {
    static constexpr std::array<std::string_view, 8> tags = {"div", "span", "a", "li", "p", "td", "button", "section"};
    std::string_view tag = tags[rng_.skewed(tags.size())];
    switch (rng_.below(3)) {
      case 0:
        out += fmt::format("<{} class=\"{}-{}\">{} {}</{}>\n", tag, word(), word(), word(), word(), tag);
        break;
      case 1:
        out += fmt::format("  function {}({}, {}) {{ return this.{}.{}({}); }}\n", word(), word(), word(), word(), word(), rng_.below(64));
        break;
      default:
        // The multiplication repeats one hexadecimal digit six times: a draw of 10 gives #aaaaaa.
        out += fmt::format(".{}-{} {{ margin: {}px; color: #{:06x}; }}\n", word(), word(), rng_.below(32), rng_.below(16) * 0x111111);
        break;
    }
  }

  Kind kind_;
  double randomShare_;
  Rng rng_;
  // Carries on from one fill() to the next, so record and line numbers run on across the chunks of
  // a file.
  std::uint64_t counter_ = 0;
};

// One file to generate: its path in the suite, its share of the component's size and content.
struct FilePlan {
  std::string path;
  // Counts only relative to the other files of the component: generateDemoSuite() divides by their
  // sum, so the weights need not add up to 1.
  double weight;
  Kind kind;
  double randomShare;
};

struct ComponentPlan {
  std::string folder;
  // Unlike the weights, the shares are used as they are, so those in suitePlan() have to add up to
  // 1 for the suite to reach its size.
  double share;  // of the whole suite
  std::vector<FilePlan> files;
};

// Embedded resources (images, compressed blobs) make part of every binary incompressible.
constexpr double kBinaryRandomShare = 0.30;

std::vector<FilePlan> moduleFiles(const std::string& name, bool withLibraries) {
  std::string base = "QuenzRZ.ZRK." + name;
  std::vector<FilePlan> files = {
      {name + "/" + base + ".Service.exe", 0.30, Kind::Binary, kBinaryRandomShare},
      {name + "/appsettings.json", 0.002, Kind::Markup, 0.0},
      {name + "/web.config", 0.002, Kind::Markup, 0.0},
      {name + "/docs/release-notes.txt", 0.02, Kind::Log, 0.0},
  };
  // The GUI goes without these and gets its own two libraries in suitePlan().
  if (withLibraries) {
    files.push_back({name + "/" + base + ".Core.dll", 0.34, Kind::Binary, kBinaryRandomShare});
    files.push_back({name + "/" + base + ".Data.dll", 0.24, Kind::Binary, kBinaryRandomShare});
    files.push_back({name + "/QuenzRZ.ZRK.Common.dll", 0.096, Kind::Binary, kBinaryRandomShare});
  }
  return files;
}

std::vector<ComponentPlan> suitePlan(Rng& rng) {
  std::vector<ComponentPlan> plan;
  // Shares of the real suite: DRX 151, Database 294, WOT 200, GUI 251, KTS 228 (MB).
  plan.push_back({"DRX", 0.134, moduleFiles("DRX", true)});

  ComponentPlan database{"Database", 0.261, {}};
  constexpr std::array<std::pair<std::string_view, int>, 5> families = {
      {{"ADB", 15}, {"KDB", 15}, {"MDB", 15}, {"SDB", 10}, {"VDB", 15}}};
  for (const auto& [prefix, count] : families) {
    for (int i = 0; i < count; ++i) {
      // Weights run from 0.3 to 1.7 and average 1. They come from the same generator as those of
      // the web assets below, so one draw more or less here changes the asset sizes too.
      database.files.push_back({fmt::format("Database/{}{:03}.db", prefix, i), 0.3 + rng.unit() * 1.4,
                                Kind::Database, 0.10});
    }
  }
  plan.push_back(std::move(database));

  plan.push_back({"WOT", 0.178, moduleFiles("WOT", true)});

  ComponentPlan gui{"GUI", 0.224, moduleFiles("GUI", false)};
  gui.files.push_back({"GUI/QuenzRZ.ZRK.GUI.Core.dll", 0.20, Kind::Binary, kBinaryRandomShare});
  gui.files.push_back({"GUI/QuenzRZ.ZRK.GUI.Web.dll", 0.15, Kind::Binary, kBinaryRandomShare});
  gui.files.push_back({"GUI/wwwroot/index.html", 0.001, Kind::Markup, 0.0});
  gui.files.push_back({"GUI/wwwroot/app.css", 0.004, Kind::Markup, 0.0});
  // 892 further web assets in 42 module folders with sub-folders for scripts, styles and images.
  constexpr std::array<std::pair<std::string_view, double>, 7> assets = {
      {{"js/main.js", 0.0}, {"js/vendor.js", 0.0}, {"js/chunk.js.map", 0.0}, {"css/styles.css", 0.0},
       {"img/logo.png", 1.0}, {"img/background.jpg", 1.0}, {"fonts/text.woff2", 1.0}}};
  int made = 0;
  // A module takes 3 variants of 7 assets, 21 files, so m00 to m41 are full and m42 holds the last
  // 10. The inner checks stop the count at exactly 892.
  for (int module = 0; made < 892; ++module) {
    for (int variant = 0; variant < 3 && made < 892; ++variant) {
      for (const auto& [asset, randomShare] : assets) {
        if (made == 892) break;
        std::string file(asset);
        // Inserted before the first dot, so a double extension stays whole: "js/chunk.js.map"
        // becomes "js/chunk-1.js.map".
        file.insert(file.find('.'), fmt::format("-{}", variant));
        double weight = (randomShare > 0 ? 0.00025 : 0.00035) * (0.5 + rng.unit());
        gui.files.push_back({fmt::format("GUI/wwwroot/modules/m{:02}/{}", module, file), weight,
                             randomShare > 0 ? Kind::Random : Kind::Markup, randomShare});
        ++made;
      }
    }
  }
  plan.push_back(std::move(gui));

  plan.push_back({"KTS", 0.203, moduleFiles("KTS", true)});
  return plan;
}

base::Result<std::uint64_t> writeGenerated(const fs::path& path, std::uint64_t size,
                                           ContentGenerator& generator, std::string& buffer) {
  auto file = FileWriter::create(path);
  if (!file) return base::fail(file.error());
  std::uint64_t left = size;
  constexpr std::size_t kChunk = 1 << 20;
  while (left > 0) {
    // Keeps the allocated memory for the next chunk but empties the repeat window, so
    // appendToken() copies only from within the current chunk.
    buffer.clear();
    generator.fill(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
    auto wrote = (*file)->write(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
    if (!wrote) return base::fail(wrote.error());
    left -= buffer.size();
  }
  // Data may still sit in the writer's buffer, so a full disk can show up only here. Without the
  // check a short file would count as written.
  if (auto closed = (*file)->close(); !closed) return base::fail(closed.error());
  return size;
}

}  // namespace

base::Result<DemoSummary> generateDemoSuite(const DemoOptions& options) {
  Rng planRng(options.seed);
  std::vector<ComponentPlan> plan = suitePlan(planRng);
  std::error_code ec;
  fs::create_directories(options.outDir, ec);
  if (ec) return base::failf("konnte {} nicht anlegen: {}", options.outDir.string(), ec.message());

  DemoSummary summary;
  std::string buffer;
  fs::path shellTarget = options.outDir / "zrk.exe";
  std::uint64_t shellSize = 0;
  if (!options.shellExecutable.empty()) {
    fs::copy_file(options.shellExecutable, shellTarget, fs::copy_options::overwrite_existing, ec);
    if (ec) return base::failf("konnte {} nicht kopieren: {}", options.shellExecutable.string(), ec.message());
    shellSize = fs::file_size(shellTarget);
  } else {
    shellSize = std::max<std::uint64_t>(4096, options.size / 42);
    ContentGenerator generator(Kind::Binary, 0.30, options.seed ^ hashName("zrk.exe"));
    auto wrote = writeGenerated(shellTarget, shellSize, generator, buffer);
    if (!wrote) return base::fail(wrote.error());
  }
  summary.files = 1;
  summary.bytes = shellSize;

  // The sizes are unsigned, so the comparison prevents a wrap when the shell is larger than the
  // whole suite. The budget is then 0 and the other files get their minimum of 64 bytes.
  std::uint64_t budget = options.size > shellSize ? options.size - shellSize : 0;
  for (const ComponentPlan& component : plan) {
    double weights = 0;
    for (const FilePlan& file : component.files) weights += file.weight;
    double componentBytes = static_cast<double>(budget) * component.share;
    for (const FilePlan& file : component.files) {
      fs::path path = options.outDir / global::pathOfUtf8(file.path);
      fs::create_directories(path.parent_path(), ec);
      if (ec) return base::failf("konnte {} nicht anlegen: {}", path.parent_path().string(), ec.message());
      // For a suite of 5,000,000 bytes the generated shell takes 119,047 and leaves 4,880,953. DRX
      // gets 0.134 of that, about 654,048 bytes, and its appsettings.json, with 0.002 of a weight
      // sum of 1, about 1308.
      auto size = std::max<std::uint64_t>(64, static_cast<std::uint64_t>(componentBytes * file.weight / weights));
      // Seeding by path gives files of the same kind different content and makes a file's random
      // stream independent of the files generated before it.
      ContentGenerator generator(file.kind, file.randomShare, options.seed ^ hashName(file.path));
      auto wrote = writeGenerated(path, size, generator, buffer);
      if (!wrote) return base::fail(wrote.error());
      summary.files += 1;
      summary.bytes += size;
    }
    if (options.progress) options.progress(fmt::format("{}: {} Dateien", component.folder, component.files.size()));
  }
  return summary;
}

}  // namespace zrk::payloadtool
