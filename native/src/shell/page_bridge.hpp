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
inline constexpr const char* kCall = "quivet:call";
inline constexpr const char* kTaken = "quivet:taken";
// Program to page, (d id, b ok, s kind, b text) and one memory file: the answer's JSON text,
// or with `text` the string the answer is, as its UTF-8. The reply kDelivered says the page
// was settled; any other reply or an error means it was not.
inline constexpr const char* kAnswer = "quivet:answer";
inline constexpr const char* kDelivered = "quivet:delivered";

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
