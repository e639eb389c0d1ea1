/*
 * Copies a file into a compressed one piece by piece, so memory use does not grow with the size of
 * the file. compressFile() opens both ends, lends the raw FILE pointers to the coder that
 * Compression selects, and closes the output itself. The coders report trouble by throwing, which
 * leads to the one catch block that removes the output and passes the exception on.
 */
#include "compress.h"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace demowriter {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open(const std::filesystem::path& p, const char* mode) {
  File f(std::fopen(p.c_str(), mode));
  if (!f) throw std::runtime_error("cannot open " + p.string() + ": " + std::strerror(errno));
  return f;
}

void writeAll(FILE* f, const void* data, size_t n, const std::filesystem::path& p) {
  // An n of 0 skips the call, so a coder pass that produced no bytes is not an error.
  if (n && std::fwrite(data, 1, n, f) != n)
    throw std::runtime_error("cannot write " + p.string() + ": " + std::strerror(errno));
}

void gzip(FILE* in, FILE* out, const std::filesystem::path& outPath) {
  z_stream z{};
  // 15 asks for the largest window, and the added 16 for a gzip header and trailer in place of the
  // zlib wrapper.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: init failed");
  std::vector<unsigned char> ib(1 << 16), ob(1 << 16);
  int flush = Z_NO_FLUSH;
  do {
    size_t n = std::fread(ib.data(), 1, ib.size(), in);
    // End of file shows only on a read that falls short: an input of exactly 65536 bytes takes a
    // second pass with n 0, and that pass sends Z_FINISH.
    flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = ib.data();
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer may mean that more is waiting, so deflate() runs again until it leaves
    // room.
    do {
      z.next_out = ob.data();
      z.avail_out = static_cast<uInt>(ob.size());
      deflate(&z, flush);
      writeAll(out, ob.data(), ob.size() - z.avail_out, outPath);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
}

void bzip2(FILE* in, FILE* out, const std::filesystem::path& outPath) {
  int err = BZ_OK;
  BZFILE* b = BZ2_bzWriteOpen(&err, out, 9, 0, 0);
  if (err != BZ_OK) throw std::runtime_error("bzip2: init failed");
  std::vector<char> ib(1 << 16);
  size_t n;
  while ((n = std::fread(ib.data(), 1, ib.size(), in)) > 0) {
    BZ2_bzWrite(&err, b, ib.data(), static_cast<int>(n));
    if (err != BZ_OK) {
      BZ2_bzWriteClose(&err, b, 1, nullptr, nullptr);
      throw std::runtime_error("cannot write " + outPath.string());
    }
  }
  // Writes the last block and the end of the stream; the FILE itself stays open for compressFile()
  // to close.
  BZ2_bzWriteClose(&err, b, 0, nullptr, nullptr);
  if (err != BZ_OK) throw std::runtime_error("cannot write " + outPath.string());
}

void zstd(FILE* in, FILE* out, const std::filesystem::path& outPath) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
  std::vector<char> ib(ZSTD_CStreamInSize()), ob(ZSTD_CStreamOutSize());
  bool last = false;
  while (!last) {
    size_t n = std::fread(ib.data(), 1, ib.size(), in);
    last = n < ib.size();
    ZSTD_inBuffer input{ib.data(), n, 0};
    bool done = false;
    while (!done) {
      ZSTD_outBuffer output{ob.data(), ob.size(), 0};
      size_t rest =
          ZSTD_compressStream2(cctx.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(rest))
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(rest));
      writeAll(out, ob.data(), output.pos, outPath);
      // The frame is complete when ZSTD_e_end reports 0 bytes left to flush; before the last piece
      // it is enough that all input was taken.
      done = last ? rest == 0 : input.pos == input.size;
    }
  }
}

}  // namespace

void compressFile(const std::filesystem::path& inPath, const std::filesystem::path& outPath,
                  Compression c) {
  try {
    File in = open(inPath, "rb");
    File out = open(outPath, "wb");
    switch (c) {
      case Compression::gz: gzip(in.get(), out.get(), outPath); break;
      case Compression::bz2: bzip2(in.get(), out.get(), outPath); break;
      case Compression::zst: zstd(in.get(), out.get(), outPath); break;
      case Compression::none: throw std::logic_error("no compression asked for");
    }
    // Released first so that the result of closing can be checked: buffered bytes may fail to
    // reach the disk as late as fclose(), and FileCloser drops that result.
    FILE* raw = out.release();
    if (std::fclose(raw) != 0) throw std::runtime_error("cannot close " + outPath.string());
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(outPath, ec);
    throw;
  }
}

}  // namespace demowriter
