// A picture for a worksheet: its bytes, its format and its size in pixels,
// read from the file's own header. PNG, JPEG and GIF files are taken as they
// are; BMP, WebP and TIFF files are read by the image library and stored as
// PNG. The headers come from outside, so every read is checked against the
// bytes there are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace xlsx {

struct ImageInfo {
  std::string format;  // "png", "jpeg" or "gif", also the media part's suffix
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The format and pixel size of a PNG, JPEG or GIF file's bytes; none for any
// other bytes, a header cut short, a size of 0, or a file the reference
// library refuses to open: a PNG chunk before the picture data cut short or
// failing its checksum, a JPEG cut before its scan or not of 8-bit samples, a
// GIF without its first frame. A GIF is as large as its screen or, when
// larger, its first frame.
std::optional<ImageInfo> read_image_info(std::string_view bytes);

// The most pixels a picture may have: a larger one is refused before it is
// decoded, as it may be a small file that would take gigabytes to decode.
inline constexpr std::int64_t kMaxPixels = 178'956'970;

struct Image {
  std::string bytes;
  std::string format;
  // The size shown, in pixels; the picture's own size when loaded.
  double width = 0;
  double height = 0;

  // A BMP, WebP or TIFF file becomes PNG bytes. A missing file is a
  // file-not-found error; a file of another format, one the image library
  // cannot read, or one of more than kMaxPixels pixels, a
  // std::invalid_argument naming it.
  static Image load(const std::filesystem::path& path);
};

}  // namespace xlsx
