#include "whisper/commands/model_file.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ostrel::whisper {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

struct TypeSize {
  std::uint32_t bytes;
  std::uint32_t block;
};

// ggml's types that whisper model files use: bytes per block and elements per block.
bool type_size(std::int32_t type, TypeSize& out) {
  switch (type) {
    case 0:
      out = {4, 1};
      return true;  // f32
    case 1:
      out = {2, 1};
      return true;  // f16
    case 2:
      out = {18, 32};
      return true;  // q4_0
    case 3:
      out = {20, 32};
      return true;  // q4_1
    case 6:
      out = {22, 32};
      return true;  // q5_0
    case 7:
      out = {24, 32};
      return true;  // q5_1
    case 8:
      out = {34, 32};
      return true;  // q8_0
    case 10:
      out = {84, 256};
      return true;  // q2_k
    case 11:
      out = {110, 256};
      return true;  // q3_k
    case 12:
      out = {144, 256};
      return true;  // q4_k
    case 13:
      out = {176, 256};
      return true;  // q5_k
    case 14:
      out = {210, 256};
      return true;  // q6_k
    case 30:
      out = {2, 1};
      return true;  // bf16
    default:
      return false;
  }
}

class Reader {
 public:
  Reader(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}
  [[nodiscard]] std::uint64_t pos() const { return pos_; }
  [[nodiscard]] std::uint64_t left() const { return size_ - pos_; }
  bool i32(std::int32_t& v) { return bytes(&v, 4); }
  bool u32(std::uint32_t& v) { return bytes(&v, 4); }
  bool bytes(void* out, std::uint64_t n) {
    if (n > left()) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    if (!in_) return false;
    pos_ += n;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    if (!in_) return false;
    pos_ += n;
    return true;
  }

 private:
  std::ifstream& in_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

}  // namespace

Status check_model_file(const std::string& path) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("cannot read " + path + ": " + ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path);
  Reader r(in, size);

  std::uint32_t magic = 0;
  if (!r.u32(magic) || magic != kGgmlMagic) return fail("not a ggml model file");
  std::array<std::int32_t, 11> hparams{};
  for (auto& v : hparams) {
    if (!r.i32(v)) return fail("the file ends inside its header");
  }
  const std::int32_t n_vocab = hparams[0];
  if (n_vocab <= 0 || n_vocab > 1'000'000) return fail("implausible vocabulary size");

  std::int32_t n_mel = 0;
  std::int32_t n_fft = 0;
  if (!r.i32(n_mel) || !r.i32(n_fft)) return fail("the file ends before its mel filters");
  if (n_mel < 0 || n_fft < 0 || n_mel > 1024 || n_fft > 65536) {
    return fail("implausible mel filter size");
  }
  if (!r.skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * 4)) {
    return fail("the file ends inside its mel filters");
  }

  std::int32_t vocab_count = 0;
  if (!r.i32(vocab_count)) return fail("the file ends before its vocabulary");
  if (vocab_count < 0 || vocab_count > 1'000'000) return fail("implausible vocabulary size");
  for (std::int32_t i = 0; i < vocab_count; ++i) {
    std::uint32_t len = 0;
    if (!r.u32(len) || !r.skip(len)) return fail("the file ends inside its vocabulary");
  }

  // Tensors until the end; the engine stops at the first header it cannot read whole.
  while (r.left() > 0) {
    std::int32_t n_dims = 0;
    std::int32_t name_len = 0;
    std::int32_t type = 0;
    if (!r.i32(n_dims) || !r.i32(name_len) || !r.i32(type)) {
      return fail("the file ends inside a tensor header");
    }
    if (n_dims < 1 || n_dims > 4 || name_len < 1 || name_len > 4096) {
      return fail("damaged tensor header");
    }
    TypeSize ts{};
    if (!type_size(type, ts)) return fail("unknown tensor type " + std::to_string(type));
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < n_dims; ++d) {
      std::int32_t ne = 0;
      if (!r.i32(ne)) return fail("the file ends inside a tensor header");
      if (ne < 1) return fail("damaged tensor header");
      elements *= std::uint64_t(ne);
      if (elements > (std::uint64_t(1) << 40)) return fail("damaged tensor header");
    }
    if (!r.skip(std::uint64_t(name_len))) return fail("the file ends inside a tensor header");
    if (elements % ts.block != 0) return fail("damaged tensor header");
    if (!r.skip(elements / ts.block * ts.bytes)) {
      return fail("the file ends inside a tensor's data (truncated)");
    }
  }
  return {};
}

}  // namespace ostrel::whisper
