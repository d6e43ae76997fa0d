// The version index: its entries read as a stream, and each change written as a new file.
#include "filehost/version_index.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

#include "common/xml_document.h"
#include "filehost/stored_file_layout.h"
#include "filehost/version_index_form.h"

namespace {

// Looked up only when an index is parsed as XML. The host's own form spells the same name in its
// reader and writer, so the two must agree.
constexpr char kEntryName[] = "file";

// The stored-file marker and the index are one file, so creating the index also marks the folder.
std::string IndexPath(const std::string& folder) { return folder + kStoredFileMarker; }

// For messages only; operations on the root take the path relative to it.
std::string Shown(const platform::ConfinedRoot& root, const std::string& folder) {
  return root.path() + IndexPath(folder);
}

// The entries of one index, oldest first, for one pass.
class IndexEntries {
 public:
  virtual ~IndexEntries() = default;
  // The next entry's text; false at the end or on a failure, which status()
  // then holds.
  virtual bool Next(std::string* text) = 0;
  // To be asked once Next() has returned false: a pass cut short by a failure otherwise looks like
  // a complete one.
  virtual platform::Status status() const = 0;
};

// An index read whole: one no larger than kMaxParsedIndexBytes.
class ListedEntries : public IndexEntries {
 public:
  explicit ListedEntries(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  bool Next(std::string* text) override {
    if (next_ == texts_.size()) return false;
    *text = std::move(texts_[next_++]);
    return true;
  }
  // Whatever could fail did so in OpenIndex, before this object was made.
  platform::Status status() const override { return platform::Status::Ok(); }

 private:
  std::vector<std::string> texts_;
  size_t next_ = 0;
};

// A larger index, which only the host's form makes readable.
class StreamedEntries : public IndexEntries {
 public:
  StreamedEntries(platform::File file, std::string shown)
      : file_(std::move(file)), reader_(&file_, kMaxVersionIndexBytes, std::move(shown)) {}
  bool Next(std::string* text) override { return reader_.Next(text); }
  platform::Status status() const override { return reader_.status(); }

 private:
  // Declared before the reader, which keeps a pointer to it, so it is constructed first and
  // destroyed last.
  platform::File file_;
  IndexFormReader reader_;
};

// The entries of an index in another form than the host's, as the XML
// parser finds them.
bool ParseEntries(const std::string& bytes, std::vector<std::string>* texts) {
  NvXml::CXmlDocument index;
  // Both checks come before the first append, so a false leaves `texts` as it was.
  if (!index.LoadUnicodeBytes(bytes) || !index.GetRootElement()->HasNode()) return false;
  NvXml::CXmlNodesPtr entries = index.GetRootElement()->SelectNodes(kEntryName);
  for (int32_t i = 0; i < entries->GetCount(); ++i) {
    std::string text;
    entries->GetItem(i)->GetText(&text);
    texts->push_back(std::move(text));
  }
  return true;
}

// The entries of the index of `folder`: read whole when it is small, else
// streamed.
platform::Result<std::unique_ptr<IndexEntries>> OpenIndex(const platform::ConfinedRoot& root,
                                                          const std::string& folder) {
  std::string path = IndexPath(folder);
  platform::Result<std::string> bytes =
      root.ReadFile(path, platform::HardLinks::kAny, kMaxParsedIndexBytes);
  // EFBIG only means too large to read whole; the second open applies the higher limit, and any
  // other failure is returned as it is.
  if (!bytes.ok() && bytes.status().code() == EFBIG) {
    platform::Result<platform::File> file =
        root.OpenForReading(path, platform::HardLinks::kAny, kMaxVersionIndexBytes);
    if (!file.ok()) return file.status();
    // Nothing has been read yet. A large index in another form therefore opens successfully and
    // fails in status() during the pass, with no XML parse to fall back on.
    return std::unique_ptr<IndexEntries>(
        std::make_unique<StreamedEntries>(std::move(*file), Shown(root, folder)));
  }
  if (!bytes.ok()) return bytes.status();
  std::vector<std::string> texts;
  IndexFormReader reader(*bytes);
  for (std::string text; reader.Next(&text);) texts.push_back(std::move(text));
  if (!reader.status().ok()) {
    // The reader may have taken entries before it met a foreign line, and the parser appends all
    // of them again: with two taken out of three, the list would hold five.
    texts.clear();
    if (!ParseEntries(*bytes, &texts)) {
      return platform::Status::Failed("read version index", Shown(root, folder),
                                      "the index cannot be loaded",
                                      platform::Status::Kind::kCorruption);
    }
  }
  return std::unique_ptr<IndexEntries>(std::make_unique<ListedEntries>(std::move(texts)));
}

// Visits every entry of the index; false when it cannot be read whole.
bool ReadEntries(const platform::ConfinedRoot& root, const std::string& folder,
                 const std::function<void(std::string& text)>& visit) {
  auto entries = OpenIndex(root, folder);
  if (!entries.ok()) return false;
  // Entries are visited before it is known whether the rest can be read, so callers must drop what
  // they gathered when this returns false.
  for (std::string text; (*entries)->Next(&text);) visit(text);
  return (*entries)->status().ok();
}

// Copies from where `entries` stands, not from the start; PopOldestVersion relies on this to leave
// out the entry it has taken.
platform::Status CopyEntries(IndexEntries& entries, IndexFormWriter& writer) {
  for (std::string text; entries.Next(&text);) {
    if (platform::Status added = writer.Add(text); !added.ok()) return added;
  }
  // Without this a read that failed midway would count as a full copy, and the shortened index
  // would replace the old one.
  return entries.status();
}

// Replaces the index with the one `fill` adds to a writer; a failure of
// `fill` leaves it as it was.
platform::Status WriteIndex(const platform::ConfinedRoot& root, const std::string& folder,
                            const std::function<platform::Status(IndexFormWriter&)>& fill) {
  return root.ReplaceFileWith(IndexPath(folder), [&](platform::File& file) {
    IndexFormWriter writer(&file, kMaxVersionIndexBytes, Shown(root, folder));
    platform::Status filled = fill(writer);
    // Finish() writes the closing root and what is still buffered, so it must follow every fill
    // that succeeded.
    return filled.ok() ? writer.Finish() : filled;
  });
}

// Adds the entries of the target's index, then those of the source's.
platform::Status AddMergedEntries(const platform::ConfinedRoot& root, const std::string& source,
                                  const std::string& target, IndexFormWriter& writer) {
  auto target_entries = OpenIndex(root, target);
  if (!target_entries.ok()) return target_entries.status();
  auto source_entries = OpenIndex(root, source);
  if (!source_entries.ok()) return source_entries.status();
  // The target's entries stay the older ones: a, b in the target and c in the source give a, b, c,
  // with c as the newest version. Duplicates are kept.
  platform::Status copied = CopyEntries(**target_entries, writer);
  return copied.ok() ? CopyEntries(**source_entries, writer) : copied;
}

}  // namespace

platform::Status CreateVersionIndex(const platform::ConfinedRoot& root,
                                    const std::string& folder) {
  platform::Result<platform::EntryInfo> marker = root.Stat(IndexPath(folder));
  // The file is kept without being read, even if it could not be loaded.
  if (marker.ok() && marker->is_regular) return platform::Status::Ok();
  if (marker.ok()) {
    return platform::Status::Failed("create version index", Shown(root, folder),
                                    "a marker that is no file is there");
  }
  // Only a proven absence allows writing. Going on after another failure could replace an index
  // that lists versions with an empty one.
  if (!platform::IsAbsent(marker.status())) return marker.status();
  return WriteIndex(root, folder, [](IndexFormWriter&) { return platform::Status::Ok(); });
}

bool ReadVersionIndex(const platform::ConfinedRoot& root, const std::string& folder,
                      std::vector<std::string>* fids) {
  std::vector<std::string> texts;
  // Gathered aside first, so `fids` is unchanged when the read fails halfway.
  if (!ReadEntries(root, folder, [&](std::string& text) { texts.push_back(std::move(text)); })) {
    return false;
  }
  *fids = std::move(texts);
  return true;
}

bool IndexListsVersion(const platform::ConfinedRoot& root, const std::string& folder,
                       const std::string& fid) {
  bool listed = false;
  // The pass goes on after a match because its end alone shows whether the index could be read; a
  // match before a damaged line still gives false.
  return ReadEntries(root, folder, [&](std::string& text) { listed = listed || text == fid; }) &&
         listed;
}

platform::Status AppendVersionToIndex(const platform::ConfinedRoot& root,
                                      const std::string& folder, const std::string& fid) {
  return AppendVersionsToIndex(root, folder, {fid});
}

platform::Status AppendVersionsToIndex(const platform::ConfinedRoot& root,
                                       const std::string& folder,
                                       const std::vector<std::string>& fids) {
  auto entries = OpenIndex(root, folder);
  if (!entries.ok()) {
    return platform::Status::Failed("append to version index", Shown(root, folder),
                                    "the index cannot be loaded");
  }
  // The old entries are streamed while the new file is being written, so memory stays bounded, and
  // the first entry that cannot be added abandons the save.
  return WriteIndex(root, folder, [&](IndexFormWriter& writer) {
    platform::Status added = CopyEntries(**entries, writer);
    for (size_t i = 0; added.ok() && i < fids.size(); ++i) added = writer.Add(fids[i]);
    return added;
  });
}

platform::Status AppendIndexToIndex(const platform::ConfinedRoot& root, const std::string& source,
                                    const std::string& target) {
  // Both indexes are opened inside the fill, so one that cannot be loaded leaves the target as it
  // was. The source's index is not changed.
  return WriteIndex(root, target, [&](IndexFormWriter& writer) {
    return AddMergedEntries(root, source, target, writer);
  });
}

platform::Status CheckIndexesMerge(const platform::ConfinedRoot& root, const std::string& source,
                                   const std::string& target) {
  // With no file the writer only adds up sizes, by the same steps as the real merge.
  IndexFormWriter measure(nullptr, kMaxVersionIndexBytes, Shown(root, target));
  platform::Status added = AddMergedEntries(root, source, target, measure);
  // Finish() counts the closing root too, 9 characters or 18 bytes; without it a merge just below
  // the limit would pass here and fail when written.
  return added.ok() ? measure.Finish() : added;
}

bool PopOldestVersion(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid) {
  auto entries = OpenIndex(root, folder);
  if (!entries.ok()) return false;
  std::string oldest;
  platform::Status written = WriteIndex(root, folder, [&](IndexFormWriter& writer) {
    // Taking the first entry moves the shared position, so the copy below starts at the second: a,
    // b, c gives a and leaves b, c. An index without entries fails here and is not rewritten.
    if (!(*entries)->Next(&oldest)) {
      platform::Status read = (*entries)->status();
      return read.ok() ? platform::Status::Failed("pop version", Shown(root, folder), "no entry")
                       : read;
    }
    return CopyEntries(**entries, writer);
  });
  // `fid` is set only once the shorter index is in place, so a version is not handed out while the
  // index still lists it.
  if (!written.ok()) return false;
  *fid = std::move(oldest);
  return true;
}

int CountVersions(const platform::ConfinedRoot& root, const std::string& folder) {
  int count = 0;
  // A partial count is dropped: a failure after three entries gives 0, the same as an empty index,
  // and callers cannot tell the two apart.
  return ReadEntries(root, folder, [&](std::string&) { ++count; }) ? count : 0;
}

bool GetLastVersionId(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid) {
  std::string last;
  // Each entry overwrites the one before, so the last remains. With "a" followed by an empty entry
  // the result is false; it does not fall back to "a".
  if (!ReadEntries(root, folder, [&](std::string& text) { last = std::move(text); }) ||
      last.empty()) {
    return false;
  }
  *fid = std::move(last);
  return true;
}
