// libcurl, opened on first use. The program speaks HTTP only for update checks, crash reports
// and the agent client, never for its first screen; linked the usual way, libcurl and its TLS and
// directory stack (OpenSSL, GnuTLS with its start-up constructor, LDAP, SSH: a dozen libraries)
// would be loaded, relocated and initialised at every start, and their pages kept for nothing.
//
// These definitions stand in for the entry points of libcurl that the program calls. The program
// links them instead of the library (with --as-needed, so that the library is not loaded at
// start); the first call opens libcurl.so.4 and every call forwards to the real function. Without
// the library, calls fail as libcurl reports a failed start: CURLE_FAILED_INIT, or a null handle.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename Function>
bool bind(void* library, Function& slot, const char* name) {
  slot = reinterpret_cast<Function>(dlsym(library, name));
  return slot != nullptr;
}

// Opened once, on the first call from any thread (a function-local static is thread-safe).
const Curl& curl() {
  static const Curl loaded = [] {
    Curl found;
    // Kept open for the life of the process: handles and lists outlive any one call.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return found;
    bool complete = bind(library, found.global_init, "curl_global_init") &&
                    bind(library, found.easy_init, "curl_easy_init") &&
                    bind(library, found.easy_setopt, "curl_easy_setopt") &&
                    bind(library, found.easy_perform, "curl_easy_perform") &&
                    bind(library, found.easy_getinfo, "curl_easy_getinfo") &&
                    bind(library, found.easy_reset, "curl_easy_reset") &&
                    bind(library, found.easy_cleanup, "curl_easy_cleanup") &&
                    bind(library, found.easy_strerror, "curl_easy_strerror") &&
                    bind(library, found.slist_append, "curl_slist_append") &&
                    bind(library, found.slist_free_all, "curl_slist_free_all");
    return complete ? found : Curl{};
  }();
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl& real = curl();
  return real.global_init ? real.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const Curl& real = curl();
  return real.easy_init ? real.easy_init() : nullptr;
}

// The option's number says the type of its one argument (curl.h's CURLOPTTYPE_ ranges); it is
// read as that type, so that it reaches libcurl as the caller passed it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Curl& real = curl();
  if (!real.easy_setopt) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = real.easy_setopt(handle, option, va_arg(arguments, long));
  else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
    result = real.easy_setopt(handle, option, va_arg(arguments, curl_off_t));
  else  // object, string, list, callback and blob pointers, and function pointers
    result = real.easy_setopt(handle, option, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Curl& real = curl();
  return real.easy_perform ? real.easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every piece of information is answered through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Curl& real = curl();
  if (!real.easy_getinfo) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  CURLcode result = real.easy_getinfo(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

void curl_easy_reset(CURL* handle) {
  const Curl& real = curl();
  if (real.easy_reset) real.easy_reset(handle);
}

void curl_easy_cleanup(CURL* handle) {
  const Curl& real = curl();
  if (real.easy_cleanup) real.easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl& real = curl();
  return real.easy_strerror ? real.easy_strerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl& real = curl();
  return real.slist_append ? real.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  const Curl& real = curl();
  if (real.slist_free_all) real.slist_free_all(list);
}

}  // extern "C"
