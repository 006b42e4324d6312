/*
 * Holds both ends of the text protocol between the page and the native side: the script that runs
 * in the page, and the functions that read its calls and write the scripts answering them.
 * bridge_script fills the script with the key and limits before it is injected. A call then comes
 * back as an envelope text, as separate parts, or as JSON with one long argument beside it, and
 * all three forms pass through bridge_message_from_parts. Answers and events go the other way as
 * one-line scripts from settle_script and dispatch_script, which the injected script's settle and
 * dispatch receive. The native functions keep no state between calls; the pending calls, listeners
 * and outbox live in the page.
 */
#include "shell/bridge_protocol.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"
#include "quivet/text.hpp"
#include "shell/page_bridge.hpp"
namespace quivet {

namespace {

// ensure_ascii keeps U+2028 and friends out of the evaluated source.
std::string js_string(std::string_view text) {
  // A JSON string literal is also a valid JavaScript one, so the result goes into a script with
  // its quotes and needs none around it.
  return json::compact_ascii(std::string(text));
}

// How long a close waits for keys the page has not seen once none has come: the web view hands
// the page a key within milliseconds, a few hundred on a loaded machine.
constexpr int kKeyWaitMs = 2000;

// A template rather than a finished script: bridge_script replaces the placeholders between double
// underscores, and each stands in it once. The order of declarations matters: pending must exist
// before the extension is attached, since an answer from it looks there, while settleFromExtension
// may be named before its text because function declarations are hoisted. settleWith removes the
// call from pending before reading the answer, so a second answer to the same id finds nothing and
// is ignored. In flush, sending stays true until a large call is taken or refused, which keeps
// later calls in the outbox and so in order.
constexpr std::string_view kBridgeSource = R"JS((() => {
  'use strict';
  if (window.__QUIVET__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.quivet) return;
  const KEY = __KEY__;
  const channel = window.webkit.messageHandlers.quivet;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const listeners = new Map();
  // A failure the native side gave a kind: still its text to everything that shows,
  // compares or joins it (a String), with the kind beside it for the places that react
  // to one failure and not another. A failure without a kind stays the bare text.
  class NativeFailure extends String {
    constructor(text, kind) {
      super(text);
      Object.defineProperty(this, 'kind', { value: kind, enumerable: false });
    }
  }
  // A call text longer than this goes to the program's extension of the web process or, without
  // it, as the body of a request of the program's own scheme: a posted message copies and
  // converts a text that size several times over between the page's process and the
  // program's, a request body once, the extension's memory file not at all.
  const LARGE = __LARGE__;
  const BRIDGE_CALL = location.origin + __PATH__;
  const request = window.fetch.bind(window);
  // The program's extension of the web process, when it is there: it carries large calls and
  // answers as memory files both processes map. Taken away at once, so that no page script
  // ever sees it; without it large texts take the scheme and the web view's own channel.
  const pageBridge = ((name) => {
    const found = Object.getOwnPropertyDescriptor(window, name);
    if (!found) return null;
    delete window[name];
    const bridge = found.value;
    try {
      return bridge && bridge.attach(KEY, settleFromExtension) ? bridge : null;
    } catch (error) {
      return null;
    }
  })(__PAGE_BRIDGE__);
  let nextCall = 1;
  let nextListener = 1;

  // The native side takes the calls in the order they were made: while a large call's
  // request is on its way, the calls after it wait until the native side has taken it.
  const outbox = [];
  let sending = false;

  function refuse(id, error) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call.reject(String(error));
  }

  // The argument a call's one long text is in (a note's being saved), which then goes to the
  // extension beside the call's JSON rather than inside it: no JSON of the text to write here
  // or to read in the program. Only a well-formed text: UTF-8 cannot carry a lone surrogate, and
  // a text with one goes inside the JSON, whose reader refuses it.
  function liftedText(args) {
    if (pageBridge === null || args === null || typeof args !== 'object' ||
        Object.getPrototypeOf(args) !== Object.prototype) return null;
    let name = null;
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (typeof value === 'string' && value.length > LARGE && (name === null || value.length > args[name].length))
        name = key;
    }
    return name !== null && args[name].isWellFormed() ? name : null;
  }

  function flush() {
    while (!sending && outbox.length > 0) {
      const entry = outbox.shift();
      const id = entry.id;
      if (entry.name === null && entry.call.length <= LARGE) {
        try {
          post({ id, key: KEY, call: entry.call });
        } catch (error) {
          refuse(id, error);
        }
        continue;
      }
      sending = true;
      let heard = false;
      const taken = (error) => {
        if (heard) return;
        heard = true;
        if (error) refuse(id, error);
        sending = false;
        flush();
      };
      let sent = false;
      try {
        sent = pageBridge !== null && (entry.name === null
          ? pageBridge.call(KEY, id, entry.call, taken)
          : pageBridge.call(KEY, id, entry.call, taken, entry.name, entry.text)) === true;
      } catch (error) {
        sent = false;
      }
      if (sent) continue;
      let body = entry.call;
      try {
        if (entry.name !== null) body = stringify({ cmd: entry.cmd, args: { ...entry.rest, [entry.name]: entry.text } });
      } catch (error) {
        taken(error);
        continue;
      }
      request(BRIDGE_CALL, {
        method: 'POST',
        headers: { 'X-Quivet-Key': KEY, 'X-Quivet-Call': String(id) },
        body,
        cache: 'no-store'
      })
        .then((response) => {
          if (response.status !== 204) throw new Error('the call was not taken (' + response.status + ')');
        })
        .catch((error) => refuse(id, error))
        .then(() => {
          sending = false;
          flush();
        });
    }
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      const entry = { id, call: '', name: null, text: '', rest: null };
      try {
        // The call travels as text beside the id, so that a call the native side cannot
        // read (a lone surrogate, too deep a nesting) still arrives with the id its refusal
        // goes to. The envelope goes as an object: as text it would escape the call's text
        // once more, a note's text with it, for the native side to read twice.
        const all = args === undefined ? {} : args;
        entry.name = liftedText(all);
        if (entry.name === null) {
          entry.call = stringify({ cmd, args: all });
        } else {
          entry.text = all[entry.name];
          entry.rest = { ...all, [entry.name]: '' };
          entry.call = stringify({ cmd, args: entry.rest });
          entry.cmd = cmd;
        }
      } catch (error) {
        pending.delete(id);
        reject(String(error));
        return;
      }
      outbox.push(entry);
      flush();
    });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const id = nextListener++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const current = listeners.get(event);
      if (current) current.delete(id);
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  }

  function settle(id, ok, text, kind) {
    settleWith(id, ok, kind, () => parse(text));
  }

  // From the extension: the answer's JSON text, or with isText the string the answer is.
  function settleFromExtension(id, ok, kind, isText, value) {
    settleWith(id, ok, kind || undefined, isText ? () => value : () => parse(value));
  }

  function settleWith(id, ok, kind, read) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = read();
    } catch (error) {
      call.reject(String(error));
      return;
    }
    if (ok) return call.resolve(value);
    if (typeof value === 'string' && typeof kind === 'string' && kind !== '') value = new NativeFailure(value, kind);
    call.reject(value);
  }

  function dispatch(event, text) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try {
      payload = parse(text);
    } catch (error) {
      return;
    }
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The keys the page has seen, for a close request to wait until every key the window took
  // before it has arrived (__keysSeen(count) settles then). A key the page never sees must not
  // hold the close for ever: without a new key for a while, the wait ends all the same.
  let keysSeen = 0;
  const keyWaits = new Set();
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    keysSeen += 1;
    for (const wait of [...keyWaits]) wait();
  }, true);
  function waitForKeys(count) {
    return new Promise((resolve) => {
      let timer = 0;
      const wait = () => {
        clearTimeout(timer);
        if (keysSeen < count) {
          timer = setTimeout(done, __KEY_WAIT__);
          return;
        }
        done();
      };
      const done = () => {
        clearTimeout(timer);
        keyWaits.delete(wait);
        resolve(keysSeen);
      };
      keyWaits.add(wait);
      wait();
    });
  }

  // Only a press on the marked element itself drags: its buttons, links and fields keep
  // their clicks. The native side starts at most one move per press, so the page's own
  // handler of the same press adds none.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const mark = e.target.getAttribute('data-quivet-drag-region');
    if (mark === null || mark === 'false') return;
    const cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(cmd, {}).catch(() => {});
  }, true);

  // The system's tooltip shows the title the element had when the pointer came; when the
  // title of what lies under a still pointer changes, the shell looks at the pointer again.
  const pointer = window.webkit.messageHandlers.quivetPointer;
  if (pointer) {
    let asked = false;
    new MutationObserver((records) => {
      if (asked || !records.some((record) => record.target instanceof Element && record.target.matches(':hover'))) return;
      asked = true;
      requestAnimationFrame(() => {
        asked = false;
        pointer.postMessage('');
      });
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['title'] });
  }

  Object.defineProperty(window, '__QUIVET__', {
    value: Object.freeze({ invoke, listen, __settle: settle, __dispatch: dispatch, __keysSeen: waitForKeys }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace

// Reads the envelope when it arrives as JSON text. An error is returned only while there is no id
// and key to answer with; once both are known, the rest is left to bridge_message_from_parts,
// which reports trouble as a refusal inside a successful result.
Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  QUIVET_ASSIGN_OR_RETURN(json::Value envelope, json::parse(text));
  if (!envelope.is_object()) return make_error("bridge message is not an object");
  const json::Value* id = envelope.find("id");
  // The kind must be Unsigned, so an id sent as text, such as "7", is turned down here and not
  // converted.
  if (!id || id->kind != json::Value::Kind::Unsigned) return make_error("bridge message without id");
  const json::Value* key = envelope.find("key");
  if (!key || key->kind != json::Value::Kind::String) return make_error("bridge message without key");
  const json::Value* call_text = envelope.find("call");
  std::optional<std::string_view> call;
  // A view into envelope, which lives until this function returns and so outlasts the call below.
  // A call that is absent or not a text leaves the optional empty, which becomes a refusal and not
  // an error.
  if (call_text && call_text->kind == json::Value::Kind::String) call = call_text->string;
  return bridge_message_from_parts(id->unsigned_number, key->string, call);
}

// Reads the inner call text into cmd and args. The id and key are stored first so that every early
// return still carries them. A caller must look at refusal before using cmd or args, because a
// refused message may have them empty or half filled. The key is only carried along here, not
// compared with anything.
BridgeMessage bridge_message_from_parts(uint64_t id, std::string key, std::optional<std::string_view> call_text) {
  BridgeMessage message;
  message.id = id;
  message.key = std::move(key);
  // From here on the message can be answered: what cannot be read is refused.
  if (!call_text) {
    message.refusal = "bridge message without call";
    return message;
  }
  // The call is JSON inside the envelope's string, so it is parsed on its own, and a failure here
  // cannot cost the message its id.
  auto call = json::parse(*call_text);
  if (!call) {
    message.refusal = call.error();
    return message;
  }
  json::Decoder decoder(json::Decoder::Positions::Include);
  // Will point into call, which stays alive to the end of the function. Because call itself is not
  // const, casting the const away below and moving the value out is allowed. It stays null when
  // the page sent no args, and the message then gets an empty object.
  const json::Value* args = nullptr;
  Status read = decoder.record(*call, "struct BridgeCall",
                               {{"cmd", true,
                                 [&](const json::Value& value) -> Status {
                                   QUIVET_ASSIGN_OR_RETURN(message.cmd, decoder.string(value));
                                   return {};
                                 }},
                                {"args", false, [&](const json::Value& value) -> Status {
                                   // Only the address is kept, and the value's kind is not looked
                                   // at: args that are a list or null are passed on as they are.
                                   args = &value;
                                   return {};
                                 }}});
  if (!read) {
    message.refusal = read.error();
    return message;
  }
  // The arguments are taken out of the call read here rather than copied: a note's text is
  // among them.
  if (args) message.args = std::move(*const_cast<json::Value*>(args));
  else message.args.kind = json::Value::Kind::Object;
  return message;
}

// Puts a long argument back into its call. The JSON part goes through the same reader as any other
// call, then the text is stored directly in the parsed argument, so its quotes and line breaks
// never need escaping or unescaping.
BridgeMessage bridge_message_with_text(uint64_t id, std::string key, std::string_view text, size_t split,
                                       std::string_view argument) {
  // A split beyond the end is cut to the text's size here, and the next line avoids substr, which
  // would throw for such a start. Both views are then valid to hold, and the check below refuses
  // the message. A split equal to the size is accepted and means an empty argument text.
  const std::string_view call = text.substr(0, std::min(split, text.size()));
  const std::string_view value = split <= text.size() ? text.substr(split) : std::string_view();
  // The two parts are checked separately because a split inside a character leaves both invalid
  // even when the whole text is valid: C3 A9 split after one byte gives a lone lead byte and a
  // lone continuation byte.
  if (split > text.size() || !text::is_valid_utf8(call) || !text::is_valid_utf8(value)) {
    BridgeMessage refused;
    refused.id = id;
    refused.key = std::move(key);
    refused.refusal = "the call is not valid UTF-8";
    return refused;
  }
  BridgeMessage message = bridge_message_from_parts(id, std::move(key), call);
  // A call that could not be read keeps the reader's own refusal and is not overwritten by the one
  // at the end.
  if (message.refusal) return message;
  for (auto& member : message.args.members) {
    if (member.key != argument) continue;
    // The argument must still be the empty string the page's script left in its place. Anything
    // else under that name ends the search and refuses the call, so a value sent inside the JSON
    // is never replaced.
    if (member.value.kind == json::Value::Kind::String && member.value.string.empty()) {
      member.value.string.assign(value);
      return message;
    }
    break;
  }
  message.refusal = "the call's text has no place among its arguments";
  return message;
}

// Builds the injected script from the template. Texts go in through js_string and bring their own
// quotes, while numbers go in bare, so the size limit reads as 65536 and the key wait as 2000.
std::string bridge_script(std::string_view key) {
  std::string source(kBridgeSource);
  // Replaces the first occurrence only. The name must be present: for a missing one, find gives
  // npos and replace throws std::out_of_range, so a placeholder renamed in the template has to be
  // renamed here too. Each search starts at the beginning, so an inserted value must not contain a
  // later placeholder.
  auto fill = [&source](std::string_view name, const std::string& value) {
    size_t at = source.find(name);
    source.replace(at, name.size(), value);
  };
  fill("__KEY__", js_string(key));
  fill("__LARGE__", std::to_string(kLargeBridgeCall));
  fill("__PATH__", js_string(kBridgeCallPath));
  // The name of the window property under which the script looks for the extension, and which it
  // deletes at once.
  fill("__PAGE_BRIDGE__", js_string(page_bridge::kGlobal));
  fill("__KEY_WAIT__", std::to_string(kKeyWaitMs));
  return source;
}

// The folder is cut from kBridgeCallPath up to its last slash, giving "/__quivet_bridge/", so the
// two cannot drift apart. A POST to the full path is Call, a GET to it or any other name in the
// folder is Unknown, and "/__quivet_bridge" without the closing slash is None.
BridgeRequest classify_bridge_request(std::string_view path, std::string_view method) {
  const std::string_view folder = kBridgeCallPath.substr(0, kBridgeCallPath.rfind('/') + 1);
  if (!path.starts_with(folder)) return BridgeRequest::None;
  return path == kBridgeCallPath && method == "POST" ? BridgeRequest::Call : BridgeRequest::Unknown;
}

// The JSON is quoted a second time as a string literal, and the page's settle parses it back. For
// id 7 and the JSON text [1] the script ends in __settle(7,true,"[1]"); and the leading && makes
// it do nothing in a page without the bridge object.
std::string settle_script(uint64_t id, bool ok, std::string_view json, std::string_view kind) {
  // Appended piece by piece: g++ 12 at -O3 misreads `"," + text` as an overlapping copy.
  std::string script = "window.__QUIVET__&&window.__QUIVET__.__settle(";
  script += std::to_string(id);
  script += ok ? ",true," : ",false,";
  script += js_string(json);
  // Without a kind the fourth argument is left out, so the page sees undefined and rejects with
  // the bare value instead of a NativeFailure.
  if (!kind.empty()) {
    script += ',';
    script += js_string(kind);
  }
  script += ");";
  return script;
}

// Both arguments become string literals, but the page uses the event as a name and parses only the
// payload, and that only when the event has listeners.
std::string dispatch_script(std::string_view event, std::string_view payload) {
  return "window.__QUIVET__&&window.__QUIVET__.__dispatch(" + js_string(event) + "," + js_string(payload) + ");";
}

std::string ascii_json(std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Its exact size first: a note's text grown piece by piece would be copied again and again.
  size_t size = 0;
  // Counted by lead byte: an ASCII byte stays one, a two- or three-byte character becomes one
  // escape of six, a four-byte character becomes two escapes, twelve in all. Continuation bytes,
  // 80 to BF, add nothing because their lead has already been counted.
  for (unsigned char c : json) size += c < 0x80 ? 1 : c >= 0xF0 ? 12 : c >= 0xC0 ? 6 : 0;
  std::string out;
  out.reserve(size);
  // Takes one UTF-16 unit, so the value must be below 0x10000; higher bits would be dropped.
  auto escape = [&](uint32_t unit) {
    const char code[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                          kHex[unit & 15]};
    out.append(code, 6);
  };
  for (size_t at = 0; at < json.size();) {
    size_t plain = at;
    while (plain < json.size() && static_cast<unsigned char>(json[plain]) < 0x80) ++plain;
    out.append(json.data() + at, plain - at);
    at = plain;
    if (at == json.size()) break;
    const auto lead = static_cast<unsigned char>(json[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t point = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    // The bound on at + i keeps a character cut off at the end from reading past the text; at may
    // then pass the size, which the outer loop's test also ends on.
    for (size_t i = 1; i < length && at + i < json.size(); ++i)
      point = (point << 6) | (static_cast<unsigned char>(json[at + i]) & 0x3F);
    at += length;
    if (point < 0x10000) {
      escape(point);
    } else {
      point -= 0x10000;
      escape(0xD800 + (point >> 10));
      escape(0xDC00 + (point & 0x3FF));
    }
  }
  return out;
}

// Compares the two sizes without building the escaped text, using the same cost per lead byte as
// ascii_json.
bool ascii_json_is_smaller(std::string_view json) {
  // The web view keeps a string at one byte a character while all of it is ASCII, else at two.
  size_t ascii = 0, escaped = 0, characters = 0;
  for (unsigned char c : json) {
    if (c < 0x80) ++ascii;
    else if (c >= 0xF0) escaped += 12;  // a surrogate pair
    else if (c >= 0xC0) escaped += 6;
    if (c < 0x80 || c >= 0xC0) ++characters;
  }
  // Pure ASCII has nothing to gain, hence the first test. With one é among five ASCII characters
  // the escaped form takes 5 + 6 = 11 bytes against 12, so it wins; among four it is 10 against
  // 10, and the text stays as it is.
  return escaped != 0 && ascii + escaped < 2 * characters;
}

// The results are views into name and last only as long as its text; on false they are left
// untouched. Either part may come out empty, as in "plugin:|", so a caller that needs both must
// check.
bool split_plugin_command(std::string_view name, std::string_view& plugin, std::string_view& command) {
  if (!name.starts_with("plugin:")) return false;
  // 7 is the length of "plugin:". The split is at the first bar, so a later bar stays in the
  // command: "plugin:a|b|c" gives "a" and "b|c".
  std::string_view rest = name.substr(7);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

// The range is tested before the cast, because converting a double that does not fit a uint64_t is
// undefined behaviour.
std::optional<uint64_t> call_id_from_number(double number) {
  // Written as a negated conjunction so that NaN, for which every comparison is false, is rejected
  // too. The floor test drops fractions such as 1.5; zero and the limit 2^53 itself are accepted.
  if (!(number >= 0 && number <= static_cast<double>(kLargestCallId) && number == std::floor(number)))
    return std::nullopt;
  return static_cast<uint64_t>(number);
}

}  // namespace quivet
