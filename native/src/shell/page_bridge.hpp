// What the program and its extension of the web process (page_extension.cpp, a module
// WebKit loads into the web process) say to each other about the bridge's large texts.
//
// The program hands the extension, as its initialization data, the tuple (key, origin):
// the bridge's per-process key and the application's origin. In the top frame of a page of
// that origin the extension defines window.__QUIVET_PAGE_BRIDGE__ (configurable, so the
// injected script takes it away before any page script runs) with:
//   attach(key, settle) -> bool: with the right key, answers for this page go to `settle`
//     (id, ok, value, kind, isText), and the extension tells the program (kReady).
//   call(key, id, text, taken[, argument, value]) -> bool: sends the call's text (and the
//     text of the argument it left out) to the program (kCall) in a sealed memory file; `taken(null)` once the program has taken it, `taken(reason)` if it
//     did not. False when nothing was sent (the page then uses the scheme).
// The program answers a large call's reply through kAnswer once the page is attached, and
// falls back to the web view's own channel when the extension is not there or did not
// deliver.
//
// Shared buffers (SharedBuffer, sealed_text.hpp): both are the program's, created when a
// large text first crosses and written again for each text after it, so that no new memory
// file is filled per text. The answers' buffer goes beside each answer written in it and is
// not written again until that answer's reply. The calls' buffer goes to the extension
// once (kCallBuffer), after the program took a large call that did not fit it; the extension
// writes a call in it and does not write again until the program said kTaken, having copied
// the call out. Whenever a buffer is missing, too small or in use, a text crosses as a new
// sealed memory file, as the first one did. Some seconds after the last large text both are
// let go (the extension told to unmap the calls' one), as they hold a note's size each.
#pragma once

#include <string_view>

namespace quivet::page_bridge {

inline constexpr const char* kGlobal = "__QUIVET_PAGE_BRIDGE__";
// Page to program, (s key): the injected script attached.
inline constexpr const char* kReady = "quivet:ready";
// Page to program, (s key, d id) and one memory file holding the call's JSON text, or
// (s key, d id, s argument, t length) and one memory file holding the call's JSON (`length`
// bytes, with "" for the argument) followed by that argument's text. The reply kTaken says the
// program took it (it then answers the call as every other).
//
// With no memory file, (s key, d id, t buffer, t size) or (s key, d id, s argument, t length,
// t buffer, t size): the same, in the first `size` bytes of the calls' shared buffer `buffer`.
inline constexpr const char* kCall = "quivet:call";
inline constexpr const char* kTaken = "quivet:taken";
// Program to page, (d id, b ok, s kind, b text) and one memory file: the answer's JSON text,
// or with `text` the string the answer is, as its UTF-8. The reply kDelivered says the page
// was settled; any other reply or an error means it was not.
// Or (d id, b ok, s kind, b text, t length) and the answers' shared buffer, the answer being
// its first `length` bytes.
inline constexpr const char* kAnswer = "quivet:answer";
inline constexpr const char* kDelivered = "quivet:delivered";
// Program to page, (t number) and one memory file: the calls' shared buffer from now on,
// named by `number` in the calls written in it (the one before it is let go); with no
// parameters and no file, let go of it. The reply kCallBuffer says the extension has done so.
inline constexpr const char* kCallBuffer = "quivet:call-buffer";

// The folder beside the program (or lib/quivet/ beside its bin/ when installed) WebKit
// loads the extension from, and the extension's file in it.
inline constexpr const char* kFolder = "web-extensions";
inline constexpr const char* kModule = "quivet-page-bridge.so";

// Whether `uri` is the origin itself or a page of it.
inline bool on_origin(std::string_view origin, const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text == origin || (text.starts_with(origin) && text.size() > origin.size() &&
                            (text[origin.size()] == '/' || text[origin.size()] == '?' || text[origin.size()] == '#'));
}

}  // namespace quivet::page_bridge
