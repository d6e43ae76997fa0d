// The version index in the form the host writes it, read and written as a stream.
#ifndef FILEHOST_VERSION_INDEX_FORM_H_
#define FILEHOST_VERSION_INDEX_FORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/status.h"

// The form: FF FE, then in UTF-16LE the declaration naming "UTF-16", the root
// "files" and one "file" element per entry on a line of its own, indented by
// two spaces, its text escaped as the XML writer escapes it ("<", ">", "&"
// and carriage returns), an empty one as "<file/>", an empty root as
// "<files/>"; every line ends in a line feed. These are the bytes the
// document writer makes of such an index, byte for byte.

// The most an entry's escaped text may take in the file. A longer one is
// never written, and read it is taken for another form.
inline constexpr size_t kMaxIndexEntryBytes = size_t{1} << 20;

// Reads an index in this form entry by entry, holding a block of the file
// and one entry; or the same from bytes already read.
class IndexFormReader {
 public:
  // Reads `file` (named `shown` in failures) from where it stands; one that
  // yields more than `max_bytes` fails with EFBIG.
  IndexFormReader(platform::File* file, uint64_t max_bytes, std::string shown);
  explicit IndexFormReader(std::string bytes);

  // The next entry's text; false at the end, or when the bytes are not in
  // this form or cannot be read: status() tells which.
  bool Next(std::string* text);
  const platform::Status& status() const { return status_; }

 private:
  enum class Part { kHead, kEntries, kEnd, kOver };

  // Buffers at least `count` unread bytes unless the file ends first; false
  // when a read fails.
  bool Fill(size_t count);
  // Consumes `literal` when the unread bytes start with it.
  bool Take(std::string_view literal);
  bool ReadText(std::string* text);
  bool Fail(std::string_view why);

  platform::File* file_ = nullptr;
  uint64_t max_bytes_ = 0;
  uint64_t bytes_read_ = 0;
  bool file_ended_ = false;
  std::string shown_;
  std::string buffer_;
  size_t at_ = 0;  // the first unread byte of buffer_
  Part part_ = Part::kHead;
  platform::Status status_;
};

// Writes an index in this form, through a buffer, to a file or, without
// one, nowhere: then it only measures what the file would take.
class IndexFormWriter {
 public:
  // Fails with EFBIG once the index would pass `max_bytes`; `shown` names
  // the index in failures.
  IndexFormWriter(platform::File* file, uint64_t max_bytes, std::string shown);

  // Adds an entry; text XML cannot hold is refused.
  platform::Status Add(std::string_view text);
  // Closes the root and writes what is buffered.
  platform::Status Finish();

 private:
  platform::Status Put(std::string_view bytes);
  platform::Status Flush();

  platform::File* file_;
  uint64_t max_bytes_;
  std::string shown_;
  uint64_t size_ = 0;  // of everything put, written or buffered
  bool has_entries_ = false;
  std::string buffer_;
  std::string encoded_;  // the last entry's text, kept for its capacity
};

#endif  // FILEHOST_VERSION_INDEX_FORM_H_
