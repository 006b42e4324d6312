// Built apart from the updater suite, with the undefined-behaviour sanitizer made fatal: empty
// key and signature texts must be refused without handing libsodium a null buffer.
// (The suffix keeps it out of the updater suite, which is built without the sanitizer.)
#include <cstdio>

#include "updater/minisign.hpp"

int main() {
  using quivet::updater::parse_minisign_key;
  using quivet::updater::verify_minisign;
  int failures = 0;
  for (const char* text : {"", " ", "\n", "untrusted comment: x\n"}) {
    if (parse_minisign_key(text)) {
      std::printf("the key text %-4s was accepted\n", text);
      ++failures;
    }
  }
  quivet::updater::MinisignKey key{};
  for (const char* signature : {"", "untrusted comment: x\n\ntrusted comment: y\n\n"}) {
    if (verify_minisign(key, "", signature)) {
      std::printf("the signature text was accepted\n");
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
