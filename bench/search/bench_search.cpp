// Times the vault search on a synthetic vault beside single-threaded ripgrep, round by
// round, and checks that both find the same files, lines and first-match offsets.
//
//   build/bench/bench_search [vault-folder] [rounds]
//
// The vault (10,000 notes of 2-5 KB in nested folders, with .gitignore and .ignore
// files and hidden folders) is generated once into the folder, by default
// /tmp/quivet-bench-vault, and reused while its marker file is there.
//
// Two comparisons per query, each project ÷ ripgrep per round:
//  - whole processes: this program started as a small driver (`--driver`) that runs one
//    search as the interface's command does (the answer gathered and encoded whole as JSON)
//    and writes the answer, beside the `rg` process, both read through a pipe to the end;
//  - in-process work: the same search and encoding called here, beside ripgrep's time less
//    its own start-up (rg on an empty folder, timed in the same round).
// Stopping rule, the same on both sides: a query that hits fewer than 200 files reads every
// file on both sides; one that hits more stops at 200 files with hits on both sides (ripgrep's
// reader closes the pipe once the 201st file begins, and ripgrep stops at the broken pipe).
// Hits per file are capped at 100 on both sides (`rg -m 100`).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "figures.hpp"
#include "search/search.hpp"

extern char** environ;

namespace fs = std::filesystem;
using quivet::SearchOptions;

namespace {

constexpr int kNotes = 10000;
constexpr const char* kMarker = ".bench-vault-v3";

std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  std::vector<std::string> words = {"the", "a", "of", "and", "note", "notes", "notebook", "café", "été", "naïve",
                                    "Über", "résumé", "link", "task", "idea", "draft", "meeting", "project"};
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<int> length(3, 10), letter(0, 25);
  while (words.size() < 2000) {
    std::string word;
    for (int i = length(rng); i > 0; --i) word.push_back(letters[letter(rng)]);
    words.push_back(word);
  }
  return words;
}

std::string make_note(std::mt19937& rng, const std::vector<std::string>& words, bool rare, bool near_miss,
                      bool dated) {
  std::uniform_int_distribution<int> size(2048, 5120), pick(0, static_cast<int>(words.size()) - 1),
      common(0, 17), roll(0, 99), line_words(6, 16);
  const int target = size(rng);
  std::string text = "# " + words[pick(rng)] + " " + words[pick(rng)] + "\n\n";
  while (static_cast<int>(text.size()) < target) {
    int count = line_words(rng);
    for (int i = 0; i < count; ++i) {
      int r = roll(rng);
      if (r < 40) text += words[common(rng)];
      else if (r == 99) text += "alpha" + std::to_string(pick(rng));
      else text += words[pick(rng)];
      text += (i + 1 < count) ? " " : "";
    }
    text += roll(rng) < 3 ? "\r\n" : "\n";
    if (roll(rng) < 10) text += "\n";
  }
  if (rare) text += "The quixotic-zebra appears here once.\n";
  if (near_miss) text += "Such quixoticness is only a near miss.\n";
  if (dated) {
    // What an alternation at the start of a pattern looks for, months 1 to 6 of two years.
    static const char* const kKinds[] = {"meeting", "deadline", "review", "call"};
    std::uniform_int_distribution<int> kind(0, 3), month(1, 6), day(1, 28), year(0, 1);
    char date[16];
    std::snprintf(date, sizeof date, "%d-%02d-%02d", year(rng) ? 2013 : 2014, month(rng), day(rng));
    text += std::string("The ") + kKinds[kind(rng)] + " on " + date + " moved.\n";
  }
  return text;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Generates the vault into a new or empty folder. A folder that holds anything but a
// vault generated here is refused: the benchmark never deletes what it did not create.
bool generate(const fs::path& root) {
  if (fs::exists(root / kMarker)) return true;
  std::error_code error;
  if (fs::exists(root, error) && !fs::is_empty(root, error)) {
    std::fprintf(stderr,
                 "bench_search: %s is not empty and has no %s marker; give a new or empty folder "
                 "(a vault from an older benchmark version must be removed by hand)\n",
                 root.c_str(), kMarker);
    return false;
  }
  std::mt19937 rng(20261214);
  auto words = make_vocabulary(rng);
  std::uniform_int_distribution<int> roll(0, 9999);
  write(root / ".gitignore", "drafts/\n*.tmp.md\n");
  for (int n = 0; n < kNotes; ++n) {
    int area = n % 20, topic = (n / 20) % 10, leaf = (n / 200) % 5;
    fs::path folder = root / ("area-" + std::to_string(area)) / ("topic-" + std::to_string(topic));
    if (leaf > 0) folder /= "part-" + std::to_string(leaf);
    std::string name = "note-" + std::to_string(n) + ".md";
    if (n % 97 == 0) folder /= "drafts";                 // ignored by the root .gitignore
    else if (n % 89 == 0) folder = root / ".obsidian" / ("cache-" + std::to_string(area));  // hidden
    else if (n % 83 == 0) name = "archive-" + std::to_string(n) + ".md";  // ignored by .ignore
    else if (n % 79 == 0) name = "scratch-" + std::to_string(n) + ".tmp.md";
    write(folder / name, make_note(rng, words, roll(rng) < 8, roll(rng) < 300, roll(rng) < 600));
  }
  for (int area = 0; area < 20; ++area) {
    write(root / ("area-" + std::to_string(area)) / ".ignore", "archive-*.md\n");
    if (area % 4 == 0) write(root / ("area-" + std::to_string(area)) / "topic-1/.gitignore", "part-3/\n!part-3/keep.md\n");
  }
  std::ofstream(root / kMarker) << "generated\n";
  return true;
}

// A vault of texts on which nested repeats are exponential or polynomial for a
// backtracking matcher: one line of 2,000, 4,000 and 20,000 "a" then "b", and 20 lines of
// 5,000 "a", in 25 folders, so that ripgrep's work stands out from its start-up.
constexpr const char* kTrapsMarker = ".bench-traps-v1";
constexpr int kTrapCopies = 25;

bool generate_traps(const fs::path& root) {
  if (fs::exists(root / kTrapsMarker)) return true;
  std::error_code error;
  if (fs::exists(root, error) && !fs::is_empty(root, error)) {
    std::fprintf(stderr, "bench_search: %s is not empty and has no %s marker; give a new or empty folder\n",
                 root.c_str(), kTrapsMarker);
    return false;
  }
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += std::string(5000, 'a') + "\n";
  for (int copy = 0; copy < kTrapCopies; ++copy) {
    const fs::path folder = root / ("copy-" + std::to_string(copy));
    for (int n : {2000, 4000, 20000}) write(folder / ("a" + std::to_string(n) + ".md"), std::string(n, 'a') + "b\n");
    write(folder / "lines.md", lines);
  }
  std::ofstream(root / kTrapsMarker) << "generated\n";
  return true;
}

struct Query {
  const char* label;
  std::string text;
  SearchOptions options;
  bool ripgrep_pcre2 = false;  // lookaround needs ripgrep's PCRE2 engine
  bool traps = false;          // searched in the vault of catastrophic texts
};

enum class Output { Json, Lines };

std::vector<std::string> rg_arguments(const Query& query, const std::string& root, Output output) {
  std::vector<std::string> args = {"rg", "-j1", "--no-config", "--no-require-git", "-m", "100",
                                   "--type-add", "note:*.{md,markdown}", "-t", "note"};
  if (output == Output::Json) args.push_back("--json");
  else args.insert(args.end(), {"--no-heading", "--with-filename", "--line-number", "--column"});
  if (!query.options.case_sensitive) args.push_back("-i");
  else args.push_back("-s");
  if (query.options.whole_word) args.push_back("-w");
  if (query.ripgrep_pcre2) args.push_back("-P");
  if (!query.options.regex) args.push_back("-F");
  args.push_back("-e");
  args.push_back(query.text);
  args.push_back(root);
  return args;
}

// Starts a program with its standard output on a pipe; returns the pid and the read end.
std::pair<pid_t, int> start(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// Runs a program and returns its whole output, or, with `file_limit`, the output up to the
// start of the file after the limit (lines are "path:..."), closing the pipe there so that the
// program stops at its next write.
// `cpu_ms`, when given, receives the processor time (user and system) the program used.
std::string run(const std::vector<std::string>& args, size_t file_limit = 0, double* cpu_ms = nullptr) {
  auto [pid, fd] = start(args);
  if (pid < 0) return {};
  std::string out;
  char buffer[65536];
  ssize_t got;
  std::string last_path;
  size_t files = 0, scanned = 0;
  bool stopped = false;
  while (!stopped && (got = read(fd, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<size_t>(got));
    if (!file_limit) continue;
    for (size_t end; (end = out.find('\n', scanned)) != std::string::npos; scanned = end + 1) {
      std::string_view line(out.data() + scanned, end - scanned);
      std::string_view path = line.substr(0, line.find(':'));
      if (path == last_path) continue;
      last_path = path;
      if (++files > file_limit) {
        out.resize(scanned);
        stopped = true;
        break;
      }
    }
  }
  close(fd);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (cpu_ms)
    *cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return out;
}

struct Line {
  uint64_t number, start, end;
  bool operator==(const Line&) const = default;
};

std::map<std::string, std::vector<Line>> parse_rg(const std::string& out, const std::string& root) {
  std::map<std::string, std::vector<Line>> files;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    auto message = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (message.is_discarded() || message["type"] != "match") continue;
    auto& data = message["data"];
    std::string path = data["path"]["text"].get<std::string>().substr(root.size() + 1);
    auto& first = data["submatches"][0];
    files[path].push_back({data["line_number"].get<uint64_t>(), first["start"].get<uint64_t>(),
                           first["end"].get<uint64_t>()});
  }
  return files;
}

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

template <class F>
double elapsed_ms(F&& work) {
  auto before = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
}

// A figure against ripgrep; `strictly_below` for a goal the ratio must stay under.
void figure(const std::string& name, const std::vector<double>& project, const std::vector<double>& reference,
            double goal, bool strictly_below, const char* reference_name) {
  bench::print_figure(name, project, reference, {bench::Goal{goal, strictly_below}, "ms", reference_name});
}

const quivet::SearchEnvironment kEnvironment{"/nonexistent-home", "/nonexistent-xdg"};

// The driver: the search as the interface's command runs it, its answer gathered and encoded
// whole, then written out.
int driver(int argc, char** argv) {
  if (argc != 7) return 2;
  const std::string root = argv[2];
  SearchOptions options{std::string_view(argv[4]) == "1", std::string_view(argv[5]) == "1",
                        std::string_view(argv[6]) == "1"};
  auto answer = quivet::search_folder_json(root, argv[3], options, kEnvironment);
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 2;
  }
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  return *answer == "[]" ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--driver") return driver(argc, argv);
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/quivet-bench-vault");
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  if (!generate(root)) return 1;
  const fs::path traps = root.string() + "-traps";
  if (!generate_traps(traps)) return 1;
  const std::string vault_text = root.string(), traps_text = traps.string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // An empty folder of our own: ripgrep's start-up and exit with nothing to search.
  std::string empty_pattern = (fs::temp_directory_path() / "quivet-bench-empty-XXXXXX").string();
  if (!mkdtemp(empty_pattern.data())) return 1;
  const std::string empty = empty_pattern;

  const std::vector<Query> queries = {
      {"rare literal", "quixotic-zebra", {false, false, false}},
      {"common word", "the", {false, false, false}},
      {"whole word", "quixotic", {false, true, false}},
      {"regex", R"(alpha1[89]99\b)", {false, false, true}},
      {"alternation", R"((meeting|deadline) on 2013-0[1-3]-\d{2})", {false, false, true}},
      {"lookahead", R"(quixotic(?=-zebra))", {false, false, true}, true},
      {"case-sensitive", "The quixotic", {true, false, false}},
      {"case-insensitive", "QUIXOTIC-Zebra", {false, false, false}},
      // Exponential for a backtracking matcher on lines without a dot after a run of words.
      {"nested repeat", R"(([a-z]+ ?)+\.)", {false, false, true}},
      // Exponential or polynomial for a backtracking matcher on the texts of the trap vault.
      {"trap ^(a+)+$", "^(a+)+$", {false, false, true}, false, true},
      {"trap (a+)+$", "(a+)+$", {false, false, true}, false, true},
      {"trap (a|aa)*$", "(a|aa)*$", {false, false, true}, false, true},
      {"trap (\\w+\\s?)*$", R"((\w+\s?)*$)", {false, false, true}, false, true},
      {"trap (.*a){20}", "(.*a){20}", {false, false, true}, false, true},
  };
  std::printf("search: %d rounds on %s and %s; rg -j1 (single thread, as the search is); load %s\n", rounds,
              vault_text.c_str(), traps_text.c_str(), [] {
                std::ifstream in("/proc/loadavg");
                std::string a, b, c;
                in >> a >> b >> c;
                static std::string text;
                text = a + " " + b + " " + c;
                return text.c_str();
              }());
  bool all_agree = true;
  for (const Query& query : queries) {
    const std::string& root_text = query.traps ? traps_text : vault_text;
    auto ours = quivet::search_folder(root_text, query.text, query.options, kEnvironment);
    if (!ours) {
      std::printf("%s: %s\n", query.label, ours.error().c_str());
      return 1;
    }
    auto theirs = parse_rg(run(rg_arguments(query, root_text, Output::Json)), root_text);

    // Agreement: every file we report is one ripgrep reports, with the same first
    // lines and offsets; below the file limit the two file sets are equal.
    std::string verdict = "same files, lines and offsets";
    size_t our_hits = 0;
    for (const auto& match : *ours) {
      our_hits += match.hits.size();
      auto found = theirs.find(match.relative_path);
      if (found == theirs.end()) {
        verdict = "ripgrep lacks " + match.relative_path;
        break;
      }
      std::vector<Line> got;
      for (const auto& hit : match.hits) got.push_back({hit.line_number, hit.match_start, hit.match_end});
      if (got != found->second) {
        verdict = "hits differ in " + match.relative_path;
        break;
      }
    }
    const bool stops_early = ours->size() >= quivet::SEARCH_MAX_FILES;
    if (!stops_early && ours->size() != theirs.size())
      verdict = "file count " + std::to_string(ours->size()) + " vs " + std::to_string(theirs.size());
    if (verdict.rfind("same", 0) != 0) all_agree = false;
    const size_t file_limit = stops_early ? quivet::SEARCH_MAX_FILES : 0;

    const auto rg_args = rg_arguments(query, root_text, Output::Lines);
    auto rg_empty_args = rg_args;
    rg_empty_args.back() = empty;
    const std::vector<std::string> driver_args = {self,
                                                  "--driver",
                                                  root_text,
                                                  query.text,
                                                  query.options.case_sensitive ? "1" : "0",
                                                  query.options.whole_word ? "1" : "0",
                                                  query.options.regex ? "1" : "0"};
    std::vector<double> in_process, driver_ms, rg_ms, rg_empty_ms, rg_work;
    // The same runs in processor time: what each side did, whatever else the machine runs.
    std::vector<double> in_process_cpu, driver_cpu, rg_cpu, rg_empty_cpu, rg_work_cpu;
    size_t rg_lines = 0, driver_bytes = 0, answer_bytes = 0;
    // Round by round, the order turned every round, so that a busy machine slows both alike.
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::function<void()>> steps = {
          [&] {
            const double cpu_before = thread_cpu_ms();
            in_process.push_back(elapsed_ms([&] {
              auto answer = quivet::search_folder_json(root_text, query.text, query.options, kEnvironment);
              if (answer) answer_bytes = answer->size();
            }));
            in_process_cpu.push_back(thread_cpu_ms() - cpu_before);
          },
          [&] {
            std::string out;
            double cpu = 0;
            driver_ms.push_back(elapsed_ms([&] { out = run(driver_args, 0, &cpu); }));
            driver_cpu.push_back(cpu);
            driver_bytes = out.size();
          },
          [&] {
            std::string out;
            double cpu = 0;
            rg_ms.push_back(elapsed_ms([&] { out = run(rg_args, file_limit, &cpu); }));
            rg_cpu.push_back(cpu);
            rg_lines = std::count(out.begin(), out.end(), '\n');
          },
          [&] {
            double cpu = 0;
            // Three start-ups, their median taken: a small search's work is the difference of
            // two close figures, and one start-up alone is too noisy to subtract.
            std::vector<double> wall, processor;
            for (int i = 0; i < 3; ++i) {
              wall.push_back(elapsed_ms([&] { (void)run(rg_empty_args, 0, &cpu); }));
              processor.push_back(cpu);
            }
            rg_empty_ms.push_back(bench::median(wall));
            rg_empty_cpu.push_back(bench::median(processor));
          },
      };
      if (round % 2) std::reverse(steps.begin(), steps.end());
      for (auto& step : steps) step();
      rg_work.push_back(std::max(0.01, rg_ms.back() - rg_empty_ms.back()));
      rg_work_cpu.push_back(std::max(0.01, rg_cpu.back() - rg_empty_cpu.back()));
    }
    std::printf("%-15s %s; %zu files, %zu hits (rg %zu files); answer %zu bytes (driver %zu), rg %zu lines; %s; "
                "rg start-up %.1f ms\n",
                query.label, verdict.c_str(), ours->size(), our_hits, theirs.size(), answer_bytes, driver_bytes,
                rg_lines,
                stops_early ? "both stop at 200 files with hits" : "both read every file", bench::median(rg_empty_ms));
    figure(std::string("search ") + query.label + ": whole process, driver ÷ rg", driver_ms, rg_ms, 1.0, false, "rg");
    figure(std::string("search ") + query.label + ": in-process work ÷ rg less its start-up", in_process, rg_work,
           0.8, true, "rg work");
    figure(std::string("search ") + query.label + ": whole process, processor time, driver ÷ rg", driver_cpu,
           rg_cpu, 1.0, false, "rg");
    figure(std::string("search ") + query.label + ": in-process work, processor time ÷ rg less its start-up",
           in_process_cpu, rg_work_cpu, 0.8, true, "rg work");
  }
  fs::remove(empty);
  return all_agree ? 0 : 2;
}
