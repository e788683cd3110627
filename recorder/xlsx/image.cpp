#include "recorder/xlsx/image.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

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

std::optional<ImageInfo> png(std::string_view b) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return ImageInfo{"png", be32(b, 16), be32(b, 20)};
}

std::optional<ImageInfo> gif(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return ImageInfo{"gif", le16(b, 6), le16(b, 8)};
}

std::optional<ImageInfo> jpeg(std::string_view b) {
  std::size_t i = 2;
  while (i < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
    while (i < b.size() && static_cast<unsigned char>(b[i]) == 0xFF) ++i;  // fill bytes
    if (i >= b.size()) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(b[i++]);
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    if (i + 2 > b.size()) return std::nullopt;
    const std::size_t length = be16(b, i);
    if (length < 2 || i + length > b.size()) return std::nullopt;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return std::nullopt;
      return ImageInfo{"jpeg", be16(b, i + 5), be16(b, i + 3)};
    }
    i += length;
  }
  return std::nullopt;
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

std::optional<ImageInfo> read_image_info(std::string_view b) {
  std::optional<ImageInfo> info;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    info = png(b);
  else if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    info = gif(b);
  else if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
           static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF)
    info = jpeg(b);
  if (info && (info->width <= 0 || info->height <= 0)) return std::nullopt;
  return info;
}

Image Image::load(const std::filesystem::path& path) {
  Image out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(path))
      throw common::file_not_found("图片文件不存在。", path.string());
    throw common::permission_denied("图片文件不能读取。", path.string());
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  out.bytes = std::move(ss).str();
  auto info = read_image_info(out.bytes);
  std::optional<std::pair<std::int64_t, std::int64_t>> size;
  if (info)
    size = {info->width, info->height};
  else if (converted_format(out.bytes))
    size = declared_size(out.bytes);
  // Sizes of up to 32 bits each: the product could overflow.
  if (size && size->first > 0 && size->second > kMaxPixels / size->first)
    throw std::invalid_argument("图片像素过多：" + path.string() + "，" +
                                std::to_string(size->first) + " x " + std::to_string(size->second) +
                                "，超过" + std::to_string(kMaxPixels) + "像素的上限。");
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
