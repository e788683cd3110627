#include "recorder/xlsx/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <zlib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/errors.h"

namespace xlsx {

namespace {

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}

std::uint32_t le16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         static_cast<unsigned char>(b[at]);
}

unsigned byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

// The picture readers come in two strengths: the size a file's first header
// declares, which the pixel guard judges before anything else is read, and
// the whole check of what the reference library reads on opening a picture
// (a workbook library refuses what it cannot open, and so is a picture it
// would refuse never embedded as it is).

std::optional<ImageInfo> png(std::string_view b, bool whole) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  const ImageInfo info{"png", be32(b, 16), be32(b, 20)};
  if (!whole) return info;
  if (be32(b, 8) < 13 || b.size() < 29 || byte_at(b, 27) != 0)
    return std::nullopt;  // filter method
  // The bit depths each colour type takes: grey, RGB, palette, grey and
  // alpha, RGBA. Any other pair has no pixel layout a reader knows.
  const unsigned depth = byte_at(b, 24), colour = byte_at(b, 25);
  const bool known = colour == 0
                         ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                     : colour == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                     : colour == 2 || colour == 4 || colour == 6 ? depth == 8 || depth == 16
                                                                 : false;
  if (!known) return std::nullopt;
  // Every chunk up to the first picture data whole, with its checksum.
  for (std::size_t i = 8;;) {
    if (b.size() - i < 8) return std::nullopt;
    const std::uint32_t length = be32(b, i);
    const std::string_view type = b.substr(i + 4, 4);
    for (char c : type)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        return std::nullopt;
    if (type == "IDAT" || type == "IEND") return info;
    if (b.size() - i - 8 < 4 || length > b.size() - i - 12) return std::nullopt;
    const auto* data = reinterpret_cast<const Bytef*>(b.data() + i + 4);
    if (::crc32(0, data, static_cast<uInt>(4 + length)) != be32(b, i + 8 + length))
      return std::nullopt;
    i += 12 + length;
  }
}

std::optional<ImageInfo> gif(std::string_view b, bool whole) {
  if (b.size() < 13) return std::nullopt;
  ImageInfo info{"gif", le16(b, 6), le16(b, 8)};
  // Blocks up to the first frame: a frame larger than the screen makes the
  // picture larger, as the reference library reads it.
  std::size_t i = 13;
  if (byte_at(b, 10) & 0x80) i += std::size_t{3} << ((byte_at(b, 10) & 7) + 1);
  while (i < b.size()) {
    const unsigned block = byte_at(b, i);
    if (block == ';') break;
    if (block == 0x21) {  // an extension: its label, then sub-blocks to an empty one
      i += 2;
      while (i < b.size() && byte_at(b, i) != 0) i += 1 + byte_at(b, i);
      ++i;
      continue;
    }
    if (block != 0x2C) {  // a stray byte, stepped over
      ++i;
      continue;
    }
    if (b.size() - i < 10) break;
    info.width = std::max<std::int64_t>(info.width, le16(b, i + 1) + le16(b, i + 5));
    info.height = std::max<std::int64_t>(info.height, le16(b, i + 3) + le16(b, i + 7));
    // Its own colours, then the first byte of its data.
    std::size_t data = i + 10;
    if (byte_at(b, i + 9) & 0x80) data += std::size_t{3} << ((byte_at(b, i + 9) & 7) + 1);
    if (whole && data >= b.size()) return std::nullopt;
    return info;
  }
  if (whole) return std::nullopt;  // no frame
  return info;
}

std::optional<ImageInfo> jpeg(std::string_view b, bool whole) {
  std::optional<ImageInfo> frame_info;
  std::size_t i = 2;
  while (i < b.size()) {
    if (byte_at(b, i) != 0xFF) return std::nullopt;
    while (i < b.size() && byte_at(b, i) == 0xFF) ++i;  // fill bytes
    if (i >= b.size()) return std::nullopt;
    const unsigned marker = byte_at(b, i++);
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9) return std::nullopt;
    if (marker == 0xDA && !frame_info) return std::nullopt;  // no frame before the data
    if (i + 2 > b.size()) return std::nullopt;
    const std::size_t length = be16(b, i);
    if (length < 2 || i + length > b.size()) return std::nullopt;
    // The headers up to the scan are read whole; the scan itself is not.
    if (marker == 0xDA) return frame_info;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return std::nullopt;
      frame_info = ImageInfo{"jpeg", be16(b, i + 5), be16(b, i + 3)};
      if (!whole) return frame_info;
      // Eight bits a sample, in one, three or four layers.
      const unsigned layers = length >= 8 ? byte_at(b, i + 7) : 0;
      if (byte_at(b, i + 2) != 8 || (layers != 1 && layers != 3 && layers != 4))
        return std::nullopt;
    }
    i += length;
  }
  return std::nullopt;
}

// The size the first header of a PNG, JPEG or GIF file declares, for the
// pixel guard; or the whole check.
std::optional<ImageInfo> image_info(std::string_view b, bool whole) {
  std::optional<ImageInfo> info;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    info = png(b, whole);
  else if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    info = gif(b, whole);
  else if (b.size() >= 3 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8 && byte_at(b, 2) == 0xFF)
    info = jpeg(b, whole);
  if (info && (info->width <= 0 || info->height <= 0)) return std::nullopt;
  return info;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return (le16(b, at + 2) << 16) | le16(b, at);
}

std::uint32_t le24(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) | le16(b, at);
}

// The size a BMP, WebP or TIFF file's header gives its picture, read before
// anything is decoded; none where the header is cut short or unknown, which
// the image library then refuses for itself.
std::optional<std::pair<std::int64_t, std::int64_t>> declared_size(std::string_view b) {
  using Size = std::pair<std::int64_t, std::int64_t>;
  if (b.starts_with("BM")) {
    if (b.size() < 26) return std::nullopt;
    if (le32(b, 14) == 12) return Size{le16(b, 18), le16(b, 20)};  // the oldest header
    const auto signed32 = [&](std::size_t at) {
      return static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, at)));
    };
    return Size{std::abs(signed32(18)), std::abs(signed32(22))};
  }
  if (b.starts_with("RIFF")) {
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X") return Size{le24(b, 24) + 1, le24(b, 27) + 1};
    if (chunk == "VP8L" && b.size() >= 25) {
      const std::uint32_t bits = le32(b, 21);
      return Size{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (chunk == "VP8 ") return Size{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
    return std::nullopt;
  }
  // TIFF: the width and length tags of the first directory.
  const bool little = b.starts_with("II");
  const auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
  const auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
  if (b.size() < 8) return std::nullopt;
  const std::size_t ifd = u32(4);
  if (ifd > b.size() || b.size() - ifd < 2) return std::nullopt;
  const std::size_t count = u16(ifd);
  std::int64_t width = -1, length = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    if (at > b.size() || b.size() - at < 12) return std::nullopt;
    const std::uint32_t tag = u16(at), type = u16(at + 2);
    if (tag != 256 && tag != 257) continue;
    const std::int64_t value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : -1;
    (tag == 256 ? width : length) = value;
  }
  if (width < 0 || length < 0) return std::nullopt;
  return Size{width, length};
}

// Whether a 32-bit BMP's header gives it an alpha mask. One without it has
// its fourth byte reserved, not transparency: the picture is opaque.
bool bmp_alpha(std::string_view b) {
  return b.size() >= 70 && le32(b, 14) >= 56 && le32(b, 66) != 0;
}

// The bits a 16-bit BMP gives green, 5 or 6 (red and blue have 5), or 0 when
// the file is none or lays its pixels out otherwise.
int bmp16_green_bits(std::string_view b) {
  if (b.size() < 34 || !b.starts_with("BM") || le32(b, 14) < 40 || le16(b, 28) != 16) return 0;
  const std::uint32_t compression = le32(b, 30);
  if (compression == 0) return 5;
  if (compression != 3 || b.size() < 66) return 0;
  const std::uint32_t r = le32(b, 54), g = le32(b, 58), blue = le32(b, 62);
  if (r == 0xF800 && g == 0x7E0 && blue == 0x1F) return 6;
  if (r == 0x7C00 && g == 0x3E0 && blue == 0x1F) return 5;
  return 0;
}

// A 16-bit BMP's channels, which the image library gives as their bits moved
// up (31 becomes 248), widened to the full range as the reference library
// reads them (31 becomes 255): v * 255 / (2^bits - 1), rounded down.
void widen_bmp16(cv::Mat& picture, int green_bits) {
  if (picture.depth() != CV_8U || picture.channels() != 3) return;
  cv::Mat table(1, 256, CV_8UC3);
  for (int v = 0; v < 256; ++v) {
    const int five = (v >> 3) * 255 / 31;
    const int green = green_bits == 6 ? (v >> 2) * 255 / 63 : five;
    table.at<cv::Vec3b>(0, v) =
        cv::Vec3b(static_cast<unsigned char>(five), static_cast<unsigned char>(green),
                  static_cast<unsigned char>(five));
  }
  cv::Mat widened;
  cv::LUT(picture, table, widened);
  picture = widened;
}

// BMP, WebP and TIFF files, which a workbook cannot hold as they are.
bool converted_format(std::string_view b) {
  return b.starts_with("BM") ||
         (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") ||
         b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4));
}

// The picture of `bytes` (a BMP, WebP or TIFF file) as PNG bytes, with its
// size; its channels and depth kept, transparency included. None when the
// image library cannot read it.
std::optional<std::pair<std::string, ImageInfo>> as_png(const std::string& bytes) {
  try {
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data()));
    cv::Mat picture = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
    if (picture.empty() || picture.cols <= 0 || picture.rows <= 0) return std::nullopt;
    if (const int green = bmp16_green_bits(bytes)) widen_bmp16(picture, green);
    if (picture.channels() == 4 && bytes.starts_with("BM") && !bmp_alpha(bytes)) {
      std::vector<cv::Mat> channels;
      cv::split(picture, channels);
      channels.pop_back();
      cv::merge(channels, picture);
    }
    // PNG holds 8 and 16 bits a channel; other depths are brought to 16 bits.
    if (picture.depth() != CV_8U && picture.depth() != CV_16U) {
      cv::Mat scaled;
      double lo = 0, hi = 0;
      cv::minMaxLoc(picture.reshape(1), &lo, &hi);
      const bool unit = picture.depth() == CV_32F || picture.depth() == CV_64F;
      const double scale = unit && hi <= 1.0 && lo >= 0.0 ? 65535.0 : 1.0;
      picture.convertTo(scaled, CV_MAKETYPE(CV_16U, picture.channels()), scale);
      picture = scaled;
    }
    std::vector<unsigned char> png;
    if (!cv::imencode(".png", picture, png)) return std::nullopt;
    return std::pair{std::string(png.begin(), png.end()),
                     ImageInfo{"png", picture.cols, picture.rows}};
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ImageInfo> read_image_info(std::string_view b) { return image_info(b, true); }

Image Image::load(const std::filesystem::path& path) {
  Image out;
  // Without O_NONBLOCK the open of a FIFO would wait for a writer for ever;
  // only a regular file is read, and then as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (!std::filesystem::exists(path))
      throw common::file_not_found("图片文件不存在。", path.string());
    throw common::permission_denied("图片文件不能读取。", path.string());
  }
  const struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw std::invalid_argument("不是可读的PNG、JPEG、GIF、BMP、WebP或TIFF图片：" + path.string());
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw common::permission_denied("图片文件不能读取。", path.string());
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  const auto guard = [&](std::int64_t width, std::int64_t height) {
    // Sizes of up to 32 bits each: the product could overflow.
    if (width > 0 && height > kMaxPixels / width)
      throw std::invalid_argument("图片像素过多：" + path.string() + "，" + std::to_string(width) +
                                  " x " + std::to_string(height) + "，超过" +
                                  std::to_string(kMaxPixels) + "像素的上限。");
  };
  if (const auto declared = image_info(out.bytes, false)) {
    guard(declared->width, declared->height);
  } else if (converted_format(out.bytes)) {
    if (const auto size = declared_size(out.bytes)) guard(size->first, size->second);
  }
  auto info = read_image_info(out.bytes);
  // A later header (a JPEG's second frame header) may declare another size,
  // which is the one the picture is read at.
  if (info) guard(info->width, info->height);
  if (!info && converted_format(out.bytes)) {
    // Stored as PNG, which every spreadsheet program shows.
    if (auto png = as_png(out.bytes)) {
      out.bytes = std::move(png->first);
      info = png->second;
    }
  }
  if (!info)
    throw std::invalid_argument("不是可读的PNG、JPEG、GIF、BMP、WebP或TIFF图片：" + path.string());
  out.format = info->format;
  out.width = static_cast<double>(info->width);
  out.height = static_cast<double>(info->height);
  return out;
}

}  // namespace xlsx
