/*
 * Checks what a crash report may contain and when one may be sent. The scrubbing tests go from
 * single texts to whole events and then envelopes, which are lines of JSON headers and payloads.
 * The opt-in test walks through the settings files that decide whether reporting is on. The last
 * test joins the parts: a reporter built from a parsed endpoint posts an event to a local HTTPS
 * server, and the body received there is inspected.
 */
#include "crash_reports/crash_reports.hpp"

#include <gtest/gtest.h>

#include "store/settings.hpp"

#include "../updater/https_fixture.hpp"

namespace {

using namespace quivet::crash_reports;
using nlohmann::json;

// The home folder is replaced by "~" and the listed token by "[redacted]" wherever they occur in a
// text.
const ScrubContext kContext{"/home/ada", {"agent-token-1234567890abcdef"}};

TEST(CrashScrub, EveryTextOfTheEventIsScrubbed) {
  // Puts the home path at several depths, in arrays, in nested objects and in an object key, so a
  // scrubber that handled just the top-level message would fail.
  json event = {
      {"server_name", "ada-laptop"},
      {"message", "open failed: /home/ada/notes/private.md"},
      {"exception",
       {{"values",
         {{{"type", "Error"},
           {"value", "ENOENT /home/ada/vault/a.md"},
           {"stacktrace",
            {{"frames",
              {{{"filename", "/home/ada/app/x.js"}, {"abs_path", "/home/ada/app/x.js"}, {"lineno", 3}}}}}}}}}}},
      {"breadcrumbs", {{"values", {{{"message", "GET http://127.0.0.1:7777/ Authorization: Bearer abc.DEF-123"}}}}}},
      {"extra", {{"/home/ada/key-as-path", "token agent-token-1234567890abcdef in /home/ada"}}},
      {"tags", {{"home", "/home/ADA/other"}}}};
  json scrubbed = scrub_crash_event(event, kContext);
  // The machine name is removed together with its key, not rewritten.
  EXPECT_FALSE(scrubbed.contains("server_name"));
  EXPECT_EQ(scrubbed["message"], "open failed: ~/notes/private.md");
  const json& exception = scrubbed["exception"]["values"][0];
  EXPECT_EQ(exception["value"], "ENOENT ~/vault/a.md");
  EXPECT_EQ(exception["stacktrace"]["frames"][0]["filename"], "~/app/x.js");
  EXPECT_EQ(exception["stacktrace"]["frames"][0]["abs_path"], "~/app/x.js");
  // Numbers pass through with their type intact.
  EXPECT_EQ(exception["stacktrace"]["frames"][0]["lineno"], 3);
  EXPECT_EQ(scrubbed["breadcrumbs"]["values"][0]["message"],
            "GET http://127.0.0.1:7777/ Authorization: Bearer [redacted]");
  // Keys are scrubbed like values, so the entry has to be looked up under its new name.
  EXPECT_EQ(scrubbed["extra"]["~/key-as-path"], "token [redacted] in ~");
  // Letter case counts.
  EXPECT_EQ(scrubbed["tags"]["home"], "/home/ADA/other");
}

TEST(CrashScrub, TextRulesTable) {
  // Each row gives the home folder, the input and the expected text; the secret token is the same
  // throughout. In the "bearer" row the word matches in any letter case, the run of spaces shrinks
  // to one, and the characters _ / + = count as part of the token.
  struct Case {
    std::string home;
    std::string in;
    std::string out;
  } cases[] = {
      {"/home/ada", "/home/ada/x and /home/ada/y", "~/x and ~/y"},
      {"/", "/etc/passwd", "/etc/passwd"},            // a root is never replaced
      {"C:\\", "C:\\Users\\x", "C:\\Users\\x"},        // nor a 3-byte drive root
      {"", "/home/ada/x", "/home/ada/x"},              // no home known
      {"/home/ada", "bearer    tok_en/+=", "Bearer [redacted]"},
      {"/home/ada", "Bearer", "Bearer"},               // no token follows
      {"/home/ada", "unbearer x", "unbearer x"},       // not the word on its own
      {"/home/ada", "an agent-token-1234567890abcdef.", "an [redacted]."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scrub_text(c.in, ScrubContext{c.home, {"agent-token-1234567890abcdef"}}), c.out) << c.in;
}

TEST(CrashScrub, EnvelopeItemsAreScrubbedAndTheirLengthsKept) {
  std::string event = json{{"message", "at /home/ada/secret"}, {"server_name", "box"}}.dump();
  // An envelope starts with its own header line, followed by pairs of item header and payload. The
  // second item has no length and its payload is not JSON, so the search for the home path below
  // covers raw text as well.
  std::string envelope = json{{"event_id", "1"}}.dump() + "\n" +
                         json{{"type", "event"}, {"length", event.size()}}.dump() + "\n" + event + "\n" +
                         json{{"type", "attachment"}}.dump() + "\nraw /home/ada/file\n";
  std::string out = scrub_envelope(envelope, kContext);
  EXPECT_EQ(out.find("/home/ada"), std::string::npos) << out;
  EXPECT_EQ(out.find("box"), std::string::npos) << out;
  std::istringstream lines(out);
  std::string header, item, payload;
  std::getline(lines, header);
  std::getline(lines, item);
  std::getline(lines, payload);
  // The declared length must match the rewritten payload. Turning "/home/ada" into "~" alone saves
  // 8 bytes, and dropping server_name shortens it further, so the old length would make a reader
  // cut the payload in the wrong place.
  EXPECT_EQ(json::parse(item)["length"], payload.size());
  EXPECT_EQ(json::parse(payload)["message"], "at ~/secret");
}

TEST(CrashScrub, NoAddressLeavesAndNoneIsInferred) {
  // In Sentry's format "{{auto}}" asks the server to fill in the sender's address from the
  // connection. Removing literal addresses is therefore not enough; this request has to go too.
  std::string session = json{{"sid", "1"}, {"attrs", {{"release", "quivet@0.2.0"}, {"ip_address", "{{auto}}"}}}}.dump();
  std::string event = json{{"user", {{"id", "u"}, {"ip_address", "10.1.2.3"}}}, {"sdk", {{"settings", {{"infer_ip", "auto"}}}}}}.dump();
  std::string envelope = json{{"sdk", {{"settings", {{"infer_ip", "auto"}}}}}}.dump() + "\n" +
                         json{{"type", "session"}}.dump() + "\n" + session + "\n" +
                         json{{"type", "event"}}.dump() + "\n" + event + "\n";
  std::string out = scrub_envelope(envelope, kContext);
  EXPECT_EQ(out.find("ip_address"), std::string::npos) << out;
  EXPECT_EQ(out.find("10.1.2.3"), std::string::npos) << out;
  EXPECT_EQ(out.find("{{auto}}"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"auto\""), std::string::npos) << out;
  // The setting is turned to "never" rather than dropped. It stood both in the envelope header and
  // in the event, and the check above shows that no "auto" is left in either.
  EXPECT_NE(out.find("\"infer_ip\":\"never\""), std::string::npos) << out;
  EXPECT_NE(out.find("quivet@0.2.0"), std::string::npos) << out;
}

TEST(CrashOptIn, ReadsTheCurrentFolderThenTheEarlierOne) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X's, so the pattern must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/quivet-crash-optin-XXXXXX";
  fs::path root = mkdtemp(pattern);
  auto write = [&](const char* folder, const std::string& text) {
    fs::create_directories(root / folder);
    update_test::spill(root / folder / "settings.json", text);
  };
  quivet::UserSettings settings = quivet::default_user_settings();
  settings.privacy.crash_reporting = false;
  // Built from the real defaults and serializer, so the file is complete and differs from the
  // defaults in the one switch.
  const std::string off = quivet::serialize_user_settings(settings);

  EXPECT_TRUE(read_crash_reporting_opt_in(std::nullopt));  // no roaming folder
  EXPECT_TRUE(read_crash_reporting_opt_in(root));          // no settings at all
  write("com.zelto.vardeck", off);
  EXPECT_FALSE(read_crash_reporting_opt_in(root));  // only the earlier folder's, off
  // The earlier folder still says off at this point, so an answer of on proves that it is not
  // consulted once the current folder has a file, even an unreadable one. That file is moved or
  // copied to settings.json.bak.
  write("com.zelto.quivet", "{not json");
  EXPECT_TRUE(read_crash_reporting_opt_in(root));  // the current one wins, malformed: on
  EXPECT_TRUE(fs::exists(root / "com.zelto.quivet" / "settings.json.bak"));
  write("com.zelto.quivet", off);
  EXPECT_FALSE(read_crash_reporting_opt_in(root));
  fs::remove_all(root);
}

TEST(CrashReporter, NothingStartsWithoutAnEndpoint) { EXPECT_EQ(init_crash_reporting(""), nullptr); }

TEST(CrashReporter, EndpointsTable) {
  // The part before the @ becomes the key and the path becomes the project number inside the /api/
  // address.
  auto parsed = parse_report_endpoint("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->envelope_url, "https://o1.ingest.example.io/api/4507/envelope/");
  EXPECT_EQ(parsed->public_key, "0123456789abcdef0123456789abcdef");
  // Refused in turn: plain http, no key, an empty project, and no path at all.
  for (const char* bad : {"http://k@host/1", "https://host/1", "https://k@host/", "https://k@host"})
    EXPECT_FALSE(parse_report_endpoint(bad)) << bad;
}

TEST(CrashReporter, PostsScrubbedEnvelopesWithBreadcrumbs) {
  // The reporter is given this certificate authority, so it accepts the local server's
  // certificate.
  const auto& material = update_test::Material::get();
  update_test::HttpsServer server(material.server_certificate, material.server_key);
  auto endpoint = parse_report_endpoint("https://abc123@127.0.0.1:" + std::to_string(server.port()) + "/42");
  ASSERT_TRUE(endpoint);
  std::string home = current_scrub_context().home;
  // The rules table shows that "/" and the 3-byte "C:\" are left alone, so with such a home the
  // checks below could not hold.
  ASSERT_GE(home.size(), 4u);
  {
    CrashReporter reporter(*endpoint, material.ca.string());
    // Adds more breadcrumbs than are kept. The oldest fall out first: of step 0 to step 104, steps
    // 5 to 104 remain, which makes 100 with "step 5" in front.
    for (int i = 0; i < 105; ++i) reporter.add_breadcrumb({{"message", "step " + std::to_string(i)}});
    std::string event = json{{"message", "failed in " + home + "/vault"}}.dump();
    // The event carries just a message. Its release, environment and breadcrumbs in the received
    // body were added by the reporter.
    reporter.send_envelope(json::object().dump() + "\n" + json{{"type", "event"}}.dump() + "\n" + event);
    // Flushing and then closing the block come before the server's list is read, so the post has
    // been made by then.
    reporter.flush();
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/42/envelope/");
  EXPECT_NE(requests[0].authorization.find("sentry_key=abc123"), std::string::npos);
  EXPECT_EQ(requests[0].body.find(home), std::string::npos);
  std::istringstream lines(requests[0].body);
  std::string header, item, payload;
  std::getline(lines, header);
  std::getline(lines, item);
  std::getline(lines, payload);
  json sent = json::parse(payload);
  EXPECT_EQ(sent["message"], "failed in ~/vault");
  EXPECT_EQ(sent["release"], "quivet@" QUIVET_VERSION);
  EXPECT_EQ(sent["environment"], "production");
  ASSERT_EQ(sent["breadcrumbs"]["values"].size(), kMaxBreadcrumbs);
  EXPECT_EQ(sent["breadcrumbs"]["values"][0]["message"], "step 5");
}

}  // namespace
