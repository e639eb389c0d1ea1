// Sections: the entity data of a demo decoded on several threads at once.
//
// [SECTION] The frame index
// [SECTION] One section
// [SECTION] The workers
//
// A demo carries a full snapshot (DEM_FullPacket) about once a minute. The
// stretch from one full packet to the next is a section: a worker opens
// the file itself, takes the send tables, the class list and the string
// tables of the sign-on frames, starts from the entities of the section's
// full packet and decodes the section's entity data into DecodedEntities.
// The pass itself still reads every frame in order and raises every
// handler; at each full packet it checks that the worker started from the
// decoding state the pass has there (DecodingState) and then takes the
// worker's decoded messages in place of reading their bits. A section whose
// start differs, or whose worker stopped early, is read by the pass itself
// from the first message the worker lacks, so every mode gives the same
// events, players and errors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "entities.h"

namespace cs2demo::detail {

//-----------------------------------------------------------------------------
// [SECTION] The frame index
//-----------------------------------------------------------------------------

// Sections of a pass: far above a long match's (a full packet a minute),
// so that a file of countless full packets does not have its sign-on read
// again for each; sections start at least 1/512 of the file apart, and
// span several full packets when these are closer.
inline constexpr size_t max_sections = 512;
// Decoded entity data a worker holds for one section (the full-size match
// needs about 1.5 MiB a section); past it the pass reads the rest itself,
// so that a demo of few full packets costs no more memory than any other.
inline constexpr size_t max_section_bytes = 16u << 20;

//-----------------------------------------------------------------------------
// [SECTION] One section
//-----------------------------------------------------------------------------

struct Section {
  int64_t start = 0;  // frame offset
  // Offset of the next section, excluded; unknown (the largest value)
  // until the index reaches it.
  std::atomic<int64_t> end{INT64_MAX};
  bool started = false;  // the worker reached its full packet
  DecodingState startState;    // as of the end of that frame
  DecodedEntities decoded;     // every entity message after it, or those before a failure
};

//-----------------------------------------------------------------------------
// [SECTION] The workers
//-----------------------------------------------------------------------------

// Decodes the sections of one file on `threads` threads, at most that many
// sections ahead of the pass, so that memory holds a few sections, never
// the file. The file's frame headers are read on a thread of their own,
// and each section is decoded as soon as that index reaches its start. A
// file is split only up to the first frame that keeps it from being split
// (send tables or a class list after its first packet, a frame cut short):
// the pass reads the rest itself.
class SectionPool {
 public:
  SectionPool(std::filesystem::path file, const Interest& interest, unsigned threads);
  ~SectionPool();
  SectionPool(const SectionPool&) = delete;
  SectionPool& operator=(const SectionPool&) = delete;

  // Whether a section starts at frame offset `offset` (a full packet);
  // then the sections before it are dropped, and `*usable` is that
  // section, once decoded (waits for it), or nullptr when it cannot be
  // used.
  bool take(int64_t offset, const Section** usable);

 private:
  void index();
  void publish(int64_t start);
  void finishIndex(int64_t invalidFrom);
  void work();

  const std::filesystem::path file_;
  const Interest interest_;
  const size_t window_;
  std::vector<int64_t> starts_;  // of every section, in order
  std::vector<std::unique_ptr<Section>> sections_;
  std::vector<bool> done_;
  // Storage of sections the pass is done with, for the next ones: a
  // section's data then lands in memory already mapped.
  std::vector<std::string> spare_;
  int64_t signonEnd_ = -1;           // offset of the first packet or full packet
  int64_t indexed_ = 0;              // every frame header before it is indexed
  int64_t invalidFrom_ = INT64_MAX;  // no section reaching here is used
  std::mutex m_;
  std::condition_variable cv_;
  size_t next_ = 0, taken_ = 0;
  std::atomic<bool> stop_{false};
  std::thread indexer_;
  std::vector<std::thread> threads_;
};

}  // namespace cs2demo::detail
