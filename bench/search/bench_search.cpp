// Times the vault search on a synthetic vault beside single-threaded ripgrep, and
// checks that both find the same files, lines and first-match offsets.
//
//   build/bench/bench_search [vault-folder] [runs]
//
// The vault (10,000 notes of 2-5 KB in nested folders, with .gitignore and .ignore
// files and hidden folders) is generated once into the folder, by default
// /tmp/quivet-bench-vault, and reused while its marker file is there.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "search/search.hpp"

namespace fs = std::filesystem;
using quivet::SearchOptions;

namespace {

constexpr int kNotes = 10000;
constexpr const char* kMarker = ".bench-vault-v2";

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

std::string make_note(std::mt19937& rng, const std::vector<std::string>& words, bool rare, bool near_miss) {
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
    write(folder / name, make_note(rng, words, roll(rng) < 8, roll(rng) < 300));
  }
  for (int area = 0; area < 20; ++area) {
    write(root / ("area-" + std::to_string(area)) / ".ignore", "archive-*.md\n");
    if (area % 4 == 0) write(root / ("area-" + std::to_string(area)) / "topic-1/.gitignore", "part-3/\n!part-3/keep.md\n");
  }
  std::ofstream(root / kMarker) << "generated\n";
  return true;
}

struct Query {
  const char* label;
  std::string text;
  SearchOptions options;
  bool ripgrep_pcre2 = false;  // lookaround needs ripgrep's PCRE2 engine
};

std::vector<std::string> rg_arguments(const Query& query, const std::string& root) {
  std::vector<std::string> args = {"rg", "-j1", "--no-config", "--no-require-git", "--json",
                                   "--type-add", "note:*.{md,markdown}", "-t", "note"};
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

// Runs ripgrep and returns its whole output; stdout is a pipe, as for any caller
// that reads the results.
std::string run_rg(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("rg", argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[65536];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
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

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <class F>
double elapsed_ms(F&& work) {
  auto before = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/quivet-bench-vault");
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  if (!generate(root)) return 1;
  const std::string root_text = root.string();
  const quivet::SearchEnvironment environment{"/nonexistent-home", "/nonexistent-xdg"};

  const std::vector<Query> queries = {
      {"rare literal", "quixotic-zebra", {false, false, false}},
      {"common word", "the", {false, false, false}},
      {"whole word", "quixotic", {false, true, false}},
      {"regex", R"(alpha1[89]99\b)", {false, false, true}},
      {"lookahead", R"(quixotic(?=-zebra))", {false, false, true}, true},
      {"case-sensitive", "The quixotic", {true, false, false}},
      // Exponential for a backtracking matcher on lines without a dot after a run of words.
      {"nested repeat", R"(([a-z]+ ?)+\.)", {false, false, true}},
  };
  std::printf("%-15s %10s %10s %7s  %s\n", "query", "quivet ms", "rg -j1 ms", "ratio", "agreement");
  bool all_agree = true;
  for (const Query& query : queries) {
    auto ours = quivet::search_folder(root_text, query.text, query.options, environment);
    if (!ours) {
      std::printf("%s: %s\n", query.label, ours.error().c_str());
      return 1;
    }
    const auto args = rg_arguments(query, root_text);
    auto theirs = parse_rg(run_rg(args), root_text);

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
      std::vector<Line> expected(found->second.begin(),
                                 found->second.begin() + std::min(found->second.size(), quivet::SEARCH_MAX_HITS_PER_FILE));
      std::vector<Line> got;
      for (const auto& hit : match.hits) got.push_back({hit.line_number, hit.match_start, hit.match_end});
      if (got != expected) {
        verdict = "hits differ in " + match.relative_path;
        break;
      }
    }
    if (ours->size() < quivet::SEARCH_MAX_FILES && ours->size() != theirs.size())
      verdict = "file count " + std::to_string(ours->size()) + " vs " + std::to_string(theirs.size());
    if (verdict.rfind("same", 0) != 0) all_agree = false;

    // Round by round, so that a busy machine slows both alike.
    std::vector<double> our_times, rg_times;
    for (int round = 0; round < runs; ++round) {
      our_times.push_back(
          elapsed_ms([&] { (void)quivet::search_folder(root_text, query.text, query.options, environment); }));
      rg_times.push_back(elapsed_ms([&] { (void)run_rg(args); }));
    }
    const double our_ms = median(our_times);
    const double rg_ms = median(rg_times);
    std::printf("%-15s %10.1f %10.1f %7.2f  %s (%zu files, %zu hits; rg %zu files)\n", query.label, our_ms, rg_ms,
                our_ms / rg_ms, verdict.c_str(), ours->size(), our_hits, theirs.size());
  }
  return all_agree ? 0 : 2;
}
