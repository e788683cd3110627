#include "recorder/xlsx/image.h"

#include <stdexcept>
#include <system_error>

#include <fstream>
#include <sstream>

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
  const auto info = read_image_info(out.bytes);
  if (!info) throw std::invalid_argument("不是可读的PNG、JPEG或GIF图片：" + path.string());
  out.format = info->format;
  out.width = static_cast<double>(info->width);
  out.height = static_cast<double>(info->height);
  return out;
}

}  // namespace xlsx
