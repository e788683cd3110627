// The standard error kinds that the libraries raise besides their own classes.
//
// | kind                         | C++ type                                      |
// |------------------------------|-----------------------------------------------|
// | value error                  | std::invalid_argument                         |
// | type error (checked at run)  | common::TypeError                             |
// | runtime error                | std::runtime_error                            |
// | timeout error                | common::TimeoutError                          |
// | operating-system error       | std::system_error                             |
// | connection error             | common::ConnectionError                       |
// | file not found               | std::filesystem::filesystem_error,
// errc::no_such_file_or_directory | | permission                   |
// std::filesystem::filesystem_error, errc::permission_denied | | key error                    |
// common::KeyError                              | | index error                  |
// std::out_of_range                             | | configuration: no section    |
// common::NoSectionError                        | | configuration: parse error   |
// common::ParsingError                          |
//
// `catch (const std::runtime_error&)` also takes the operating-system,
// connection, file-not-found, permission and configuration errors (they derive
// from it, as std::system_error does). It does not take value, type, key and
// index errors (std::logic_error) nor the timeout error, which derives from
// std::exception alone so that no other handler takes it by accident.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace common {

class TypeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class KeyError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TimeoutError : public std::exception {
 public:
  explicit TimeoutError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A connection or a response that failed. `what()` is the message alone (a
// system error would append the code's own text). The code says what
// happened: `connection_refused` only where a connection was refused;
// `protocol_error`, the default, where a server answered without giving a
// usable page (an error status, an empty body) or the failure has no closer
// code.
class ConnectionError : public std::system_error {
 public:
  explicit ConnectionError(const std::string& message, std::errc code = std::errc::protocol_error)
      : std::system_error(std::make_error_code(code), message), message_(message) {}
  const char* what() const noexcept override { return message_.what(); }

 private:
  std::runtime_error message_;  // copied without throwing, as an exception must be
};

// Base of the configuration reader's errors.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NoSectionError : public ConfigError {
 public:
  explicit NoSectionError(std::string section)
      : ConfigError("No section: '" + section + "'"), section_(std::move(section)) {}
  const std::string& section() const noexcept { return section_; }

 private:
  std::string section_;
};

class ParsingError : public ConfigError {
 public:
  using ConfigError::ConfigError;
};

// The file-not-found error for `path`, as the file system would report it.
inline std::filesystem::filesystem_error file_not_found(const std::string& message,
                                                        const std::filesystem::path& path) {
  return {message, path, std::make_error_code(std::errc::no_such_file_or_directory)};
}

inline std::filesystem::filesystem_error permission_denied(const std::string& message,
                                                           const std::filesystem::path& path) {
  return {message, path, std::make_error_code(std::errc::permission_denied)};
}

}  // namespace common
