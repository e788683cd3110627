// The name of a mission's file: the cleaned save folder, the server's name for the file
// and the final name from the caller's new name and suffix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "download_manager/response.h"
#include "http/headers.h"

namespace download_manager {

// The save folder as missions write into it: the characters *:|<>?" removed from its text
// after the root, blanks stripped at the ends, "." parts dropped; "." when nothing is left.
std::string clean_folder(std::string_view save_path);

// The file name a server gives: from Content-Disposition (filename*= with its charset, then
// filename=, with the blanks of the header removed), else the last part of `final_url` up
// to its "?", percent-decoded with the charset (`encoding`, else `response_encoding`, for
// a plain filename=), cleaned by `clean_name_text`. A name that `make_valid_name` leaves
// empty falls back to
// "untitled_<time>_<n>".
std::string file_name_from(const http::Headers& headers, std::string_view final_url,
                           const std::optional<std::string>& encoding,
                           const std::optional<std::string>& response_encoding);
std::string _get_file_name(const Response& response, const std::optional<std::string>& encoding);
// "untitled_", the wall-clock time in seconds with its fraction, "_" and a number 0 to 100.
std::string untitled_name();

// `name` as valid UTF-8 without control characters, as every name of a mission's file is: a
// byte that begins no well-formed sequence becomes U+FFFD, as an undecodable escape does;
// C0 and C1 controls and DEL go.
std::string clean_name_text(std::string_view name);

// The name a mission's file takes from the caller's new name and suffix and the server's.
std::string final_file_name(const std::string& server_name,
                            const std::optional<std::string>& rename,
                            const std::optional<std::string>& suffix);

}  // namespace download_manager
