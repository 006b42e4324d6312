// The command bridge between the page and the native side.
//
// The script injected at document start into the top frame of quivet://localhost/
// pages defines, read-only:
//
//   window.__QUIVET__.invoke(cmd, args) -> Promise
//     Posts the object {id, key, call: JSON.stringify({cmd, args})} to
//     window.webkit.messageHandlers.quivet (the same envelope as JSON text is read
//     too). Resolves with the reply's parsed JSON value; rejects with the error value
//     (for the program's commands and the shell's refusals: the error text as a string). `key` is a per-process secret known only to the
//     injected script, so messages from frames the script was not injected into are
//     dropped unanswered. Every other message gets exactly one reply: a call the native
//     side cannot read (a lone surrogate, nesting deeper than the reader allows, a cmd
//     that is no text) is refused with the reader's text.
//     A call text longer than kLargeBridgeCall goes instead, when the program's extension
//     of the web process is there (page_bridge.hpp), to the extension, which sends it to
//     the program as a sealed memory file, or written in the shared buffer the program gave
//     it for calls (which the program copies the call out of before reading it), with the
//     key and the id (a call whose args hold
//     a well-formed string longer than that, a note's text, sends the longest such string
//     beside the call's JSON, where it stands as "", and the program puts it back before
//     reading the arguments); the program takes it
//     (and says so) when it comes from its own view with the key, and refuses it as a posted
//     one when its file is not sealed, too large or not UTF-8. Without the extension, or when
//     it sent nothing, the text goes as the body of a POST to
//     quivet://localhost/__quivet_bridge/call with the headers X-Quivet-Key (the key) and
//     X-Quivet-Call (the id); it is read, and refused, exactly as a posted one, and is
//     answered 204 once the native side has taken it (403 for a request from another view,
//     another origin or without the key, 400 without an id). Either way the calls after it
//     wait until the native side has taken it (a call it did not take is rejected), so the
//     native side takes calls in the order they were made; the reply comes as for every
//     other call, exactly once.
//   window.__QUIVET__.listen(event, handler) -> Promise<unlisten function>
//     Registers `handler` locally and sends "plugin:event|listen" {event, handler: <id>},
//     which the permission table checks. Each event calls handler({event, id, payload}).
//     The unlisten function removes it and sends "plugin:event|unlisten" {event, eventId}.
//
// Command names: the program's own ("config_load") go to the dispatcher; shell commands
// are "plugin:<plugin>|<command>" and pass the permission table first. Events from the
// native side (App::emit) and window events reach listeners by name; the window's own:
//   "window:close-requested" (payload null): sent instead of closing while the page
//     listens to it; the page then calls "plugin:window|destroy". It is sent once the page
//     has seen the keys the window took before the close (the shell first calls
//     __QUIVET__.__keysSeen(count), which settles when `count` trusted keydowns have reached
//     the page since its document started, or when none came for two seconds).
//   "window:resized" ({width, height}, in device pixels).
// An element with the attribute data-quivet-drag-region (not "false") drags the window
// on a primary press on the element itself (not on its children) and toggles maximize on
// a double press. One press starts at most one move, and only while button 1 is held.
//
// A change of the `title` of the element under the pointer posts to the message handler
// "quivetPointer", and the shell sends the view the pointer's position again: the system's
// tooltip is taken from the title when the pointer arrives, so it would keep the old text.
// Under automation only, the text of the tooltip on screen goes to the page as the event
// "automation:tooltip" (a string, "" when none is shown) each time it changes.
//
// Shell commands the window answers (arguments; reply); every key of the permission table
// is answered (builtin_commands.hpp has the queries, paths, images, menus and trays), only
// the crash report bridge answers "Command <command> not found" while it is off:
//   window|is_maximized (; bool)  minimize, toggle_maximize, internal_toggle_maximize,
//     close (a close request), destroy, start_dragging (; null)
//   window|set_theme {theme: "light" | "dark" | null}
//   event|listen {event, handler} (; handler)  unlisten {event, eventId}
//   event|emit {event, payload}: sent to every listening page
//   app|version (; "0.2.0")   process|restart: relaunch once the event loop has ended
//   path|resolve_directory {directory: "home" | "appConfig" | "appData" | "config" |
//     "data" | "cache" | "temp"} (; path)
//   dialog|open {title?, defaultPath?, directory?, multiple?, filters?: [{name,
//     extensions}]} (; path, list of paths when multiple, or null); dialog|save takes
//     {title?, defaultPath?, filters?} and asks before replacing a file. Both also accept
//     the options wrapped as {options: {...}}.
//   updater|check {headers?} (; null or {rid, currentVersion, version, date, body}),
//     download {rid}, install {rid}, download_and_install {rid} (; null); progress
//     as the event "updater://download-progress" (updater/commands.hpp)
//   sentry|envelope {envelope: text}, breadcrumb {breadcrumb: object} (; null), only
//     while crash reporting runs
//
// Native to page: every reply and event is a call of __QUIVET__.__settle(id, ok, text)
// or __QUIVET__.__dispatch(event, text), `text` being the JSON as a string literal,
// evaluated on the event-loop thread. A reply longer than 64 KiB goes, once the page's
// script has attached to the extension, to the extension in the program's shared buffer for
// answers (not written again until the extension has answered for it) or, while that is in
// use, as a sealed memory file: a note's text (a command answering with a text) as it is, any
// other reply as its JSON; the extension settles the call through the script. One it could
// not deliver goes the first way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quivet/result.hpp"
#include "quivet/strict_json.hpp"

namespace quivet {

struct BridgeMessage {
  uint64_t id = 0;
  std::string key;
  // Set when the call inside the envelope could not be read: the reply is this refusal.
  std::optional<std::string> refusal;
  std::string cmd;
  json::Value args;  // {} when the page sent none
};

// Fails only when the envelope cannot be read (no object with a non-negative integer id
// and a text key): such a message has nobody to answer.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The envelope posted as an object, from its parts as read from the page's value; `call`
// is empty when the object holds no text call (the message is then refused).
BridgeMessage bridge_message_from_parts(uint64_t id, std::string key, std::optional<std::string_view> call);

// A large call whose argument `argument` came beside its JSON instead of inside it (where it
// stands as ""): `text` is the JSON, `split` bytes long, followed by the argument's text. The
// message with the argument put back, refused when either part is not valid UTF-8 or the JSON
// has no such empty argument.
BridgeMessage bridge_message_with_text(uint64_t id, std::string key, std::string_view text, size_t split,
                                       std::string_view argument);

// The script injected into the application's pages, carrying `key`.
std::string bridge_script(std::string_view key);

// Calls of more than this many characters travel as the body of a POST to this path of the
// program's scheme instead of as a posted message.
inline constexpr size_t kLargeBridgeCall = 64 * 1024;
inline constexpr std::string_view kBridgeCallPath = "/__quivet_bridge/call";
// The page counts its calls up from 1 in a double: past this its ids would no longer be exact.
inline constexpr uint64_t kLargestCallId = uint64_t(1) << 53;

// What a request of the program's scheme asks of the bridge. None: not the bridge's folder
// (an interface file); Unknown: the bridge's folder with nothing to answer it.
enum class BridgeRequest { None, Call, Unknown };
BridgeRequest classify_bridge_request(std::string_view path, std::string_view method);

// JavaScript settling call `id` with compact JSON text `json`.
// `kind`, when given, is the failure kind's name (error_kind_name), passed beside the text.
std::string settle_script(uint64_t id, bool ok, std::string_view json, std::string_view kind = {});

// JavaScript delivering `event` with compact JSON text `payload` to its listeners.
std::string dispatch_script(std::string_view event, std::string_view payload);

// `json` (valid UTF-8) with every character beyond ASCII written as a \u escape: the same
// value, in text the web view keeps at one byte a character. Outside strings JSON is ASCII.
std::string ascii_json(std::string_view json);
// Whether `json` has text beyond ASCII and would take the web view less memory as ascii_json
// (text mostly in Latin letters) than as it is (at two bytes a character).
bool ascii_json_is_smaller(std::string_view json);

// A call's id as the page's number carries it, if it is a whole number the page can count to.
std::optional<uint64_t> call_id_from_number(double number);

// Splits "plugin:window|minimize" into "window" and "minimize"; false for other names.
bool split_plugin_command(std::string_view name, std::string_view& plugin, std::string_view& command);

}  // namespace quivet
