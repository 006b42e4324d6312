// The program's libcurl entry points are its own stand-ins, which open the library on first use
// and hand every argument on with the type its option or information asks for.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

// The data has no terminating zero, so its length is size * count. libcurl takes any other return
// value as a write error and stops the transfer.
size_t collect(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

TEST(LazyCurl, EntryPointsAreTheProgramsOwn) {
  Dl_info found{};
  // dladdr reports which loaded object contains the address. If the call were bound to the shared
  // library directly, that object's file name would contain libcurl.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&curl_easy_setopt), &found), 0);
  ASSERT_NE(found.dli_fname, nullptr);
  EXPECT_EQ(std::string(found.dli_fname).find("libcurl"), std::string::npos) << found.dli_fname;
}

TEST(LazyCurl, ForwardsLongStringPointerCallbackAndSizeOptionsAndInformation) {
  // The process id keeps runs at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("quivet-lazy-curl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string content = "twelve bytes";
  std::ofstream(folder / "note.md") << content;
  // A file URL gives a real transfer without a network or a server.
  const std::string url = "file://" + (folder / "note.md").string();

  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  std::string body;
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body), CURLE_OK);
  // A size option arrives whole: the transfer starts where it says.
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(7)), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
  // Offset 7 skips the six letters of twelve and the space, leaving bytes. A damaged offset would
  // give a different body.
  EXPECT_EQ(body, "bytes");
  EXPECT_STRNE(curl_easy_strerror(CURLE_COULDNT_CONNECT), "");

  // Reset keeps the handle but clears its options, including the offset, so the URL and callback
  // are set again and the whole file arrives. The body is cleared because collect appends.
  curl_easy_reset(handle);
  body.clear();
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
  EXPECT_EQ(body, content);
  curl_off_t downloaded = 0;
  EXPECT_EQ(curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &downloaded), CURLE_OK);
  // The size is written through a pointer to a 64-bit value; all 12 bytes are expected.
  EXPECT_EQ(downloaded, static_cast<curl_off_t>(content.size()));
  curl_easy_cleanup(handle);

  curl_slist* headers = curl_slist_append(nullptr, "Accept: text/markdown");
  ASSERT_NE(headers, nullptr);
  // libcurl copies the string into the list, and curl_slist_free_all releases it.
  EXPECT_STREQ(headers->data, "Accept: text/markdown");
  curl_slist_free_all(headers);
  std::filesystem::remove_all(folder);
}

}  // namespace
