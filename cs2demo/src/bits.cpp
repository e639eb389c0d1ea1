/*
 * Throws every failure as a Failure; the BitReader checks come through failCorrupt, so their
 * callers never resume after a bad read.
 */
#include "bits.h"

namespace cs2demo::detail {

void fail(ErrorKind kind, std::string message) { throw Failure{kind, std::move(message)}; }
void failCorrupt(std::string message) { fail(ErrorKind::corrupt, std::move(message)); }
void BitReader::overrun() { failCorrupt("read past the end of a message"); }
void BitReader::tooLong() { failCorrupt("string longer than its limit"); }

}  // namespace cs2demo::detail
