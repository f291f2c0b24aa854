#include "zip/unzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace zip {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50, kRecordSignature = 0x02014b50, kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50, kZip64LocatorSignature = 0x07064b50;
constexpr size_t kLocalSize = 30, kRecordSize = 46, kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56;
constexpr size_t kMaxComment = 65535;
constexpr uint32_t kMarker32 = 0xffffffff;
constexpr uint16_t kFlagDescriptor = 0x0008;  // crc and sizes follow the data
// One read brings this much: a run of small entries with their headers.
constexpr size_t kWindowSize = 64 * 1024;

uint64_t Le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

Status Damaged(const std::string& what) { return Status::Error(EBADMSG, what); }

Status ReadAt(int fd, uint8_t* buf, size_t len, uint64_t offset) {
  while (len > 0) {
    ssize_t n = pread(fd, buf, len, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno("read the archive");
    if (n == 0) return Damaged("the archive ends early");  // it shrank while open
    buf += n;
    len -= size_t(n);
    offset += uint64_t(n);
  }
  return Status::Ok();
}

}  // namespace

StatusOr<std::unique_ptr<UnzipFile>> UnzipFile::Open(const std::string& path) {
  // O_NONBLOCK: a FIFO at the path must not hold the caller until a writer comes.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Status::FromErrno("open the archive " + path);
  struct stat st;
  Status usable = fstat(fd, &st) != 0    ? Status::FromErrno("stat " + path)
                  : !S_ISREG(st.st_mode) ? Status::Error(EINVAL, path + " is no regular file")
                                         : Status::Ok();
  if (!usable.ok()) {
    close(fd);
    return usable;
  }
  std::unique_ptr<UnzipFile> zip(new UnzipFile(fd, uint64_t(st.st_size), st.st_dev, st.st_ino));
  if (Status found = zip->Find(); !found.ok()) {
    // Damage means no archive; a failed read keeps its own reason.
    return Status::Error(found.code() == EBADMSG ? EINVAL : found.code(),
                         "open the archive " + path + " (" + found.message() + ")");
  }
  return zip;
}

UnzipFile::UnzipFile(int fd, uint64_t size, dev_t device, ino_t inode)
    : fd_(fd), size_(size), device_(device), inode_(inode) {}

UnzipFile::~UnzipFile() { close(fd_); }

bool UnzipFile::Reads(uint16_t method) {
  switch (method) {
    case kStored: case kDeflated: case kDeflate64: case kBzip2: case kLzma: case kZstd: case kXz: return true;
  }
  return false;
}

std::string UnzipFile::Unsupported(uint16_t method) {
  std::string name = MethodName(method);
  return "compression method " + std::to_string(method) + (name.empty() ? "" : " (" + name + ")") +
         " is not supported";
}

Status UnzipFile::Find() {
  if (size_ < kEndSize) return Damaged("too short for an archive");
  // The end record closes the file, but for a comment of up to 64 KiB. The
  // last one whose comment ends exactly at the end of the file wins; without
  // such, the last one at all (something was appended to the archive).
  size_t tail = size_t(std::min<uint64_t>(size_, kEndSize + kMaxComment));
  std::vector<uint8_t> buf(tail);
  if (Status read = ReadAt(fd_, buf.data(), tail, size_ - tail); !read.ok()) return read;
  size_t found = SIZE_MAX;
  for (size_t i = tail - kEndSize + 1; i-- > 0;) {
    if (Le(&buf[i], 4) != kEndSignature) continue;
    if (i + kEndSize + Le(&buf[i + 20], 2) == tail) {
      found = i;
      break;
    }
    if (found == SIZE_MAX) found = i;
  }
  if (found == SIZE_MAX) return Damaged("no end of the central directory");
  const uint8_t* end = &buf[found];
  uint64_t end_at = size_ - tail + found;
  uint64_t disk = Le(end + 4, 2), directory_disk = Le(end + 6, 2);
  uint64_t on_disk = Le(end + 8, 2), entries = Le(end + 10, 2);
  uint64_t directory_size = Le(end + 12, 4), directory_offset = Le(end + 16, 4);
  uint64_t directory_ends = end_at;  // where the directory's successor begins

  // A zip64 end record, found through the locator just before the end record.
  if (end_at >= kLocatorSize) {
    uint8_t locator[kLocatorSize];
    if (Status read = ReadAt(fd_, locator, kLocatorSize, end_at - kLocatorSize); !read.ok()) return read;
    if (Le(locator, 4) == kZip64LocatorSignature) {
      // Where the locator says, or right before it when a stub in front of
      // the archive moved everything.
      const uint64_t limit = end_at - kLocatorSize;  // the record ends before the locator
      uint64_t places[] = {Le(locator + 8, 8), limit >= kZip64EndSize ? limit - kZip64EndSize : UINT64_MAX};
      bool have = false;
      for (uint64_t at : places) {
        uint8_t record[kZip64EndSize];
        if (at > limit || limit - at < kZip64EndSize) continue;
        if (Status read = ReadAt(fd_, record, kZip64EndSize, at); !read.ok()) return read;
        if (Le(record, 4) != kZip64EndSignature) continue;
        disk = Le(record + 16, 4);
        directory_disk = Le(record + 20, 4);
        on_disk = Le(record + 24, 8);
        entries = Le(record + 32, 8);
        directory_size = Le(record + 40, 8);
        directory_offset = Le(record + 48, 8);
        directory_ends = at;
        have = true;
        break;
      }
      if (!have) return Damaged("no zip64 end record where its locator points");
    }
  }
  if (disk != 0 || directory_disk != 0 || on_disk != entries) return Damaged("an archive on several disks");
  // Info-ZIP zip -fz to a pipe marks the offset for zip64 and writes no
  // zip64 record: the directory then ends where the end record begins.
  if (directory_offset == kMarker32 && directory_ends == end_at && directory_size <= directory_ends)
    directory_offset = directory_ends - directory_size;
  if (directory_offset > directory_ends || directory_size > directory_ends - directory_offset)
    return Damaged("the central directory lies past its end");
  shift_ = directory_ends - (directory_offset + directory_size);
  cd_start_ = directory_offset + shift_;
  cd_end_ = cd_start_ + directory_size;
  // The count may be short (a writer's 16-bit count wrapped, or a damaged
  // end record): the directory holds as many records as it holds, as unzip
  // reads it. A count beyond them leaves the missing ones failing.
  uint64_t walked = 0;
  for (uint64_t at = cd_start_; cd_end_ - at >= kRecordSize; ++walked) {
    const uint8_t* p;
    if (Status fetched = Fetch(&directory_, at, kRecordSize, &p); !fetched.ok()) return fetched;
    if (Le(p, 4) != kRecordSignature) break;
    at += kRecordSize + Le(p + 28, 2) + Le(p + 30, 2) + Le(p + 32, 2);
    if (at > cd_end_) break;
  }
  entry_count_ = std::max(entries, walked);
  if (entry_count_ > 0) records_.push_back(cd_start_);
  return Status::Ok();
}

Status UnzipFile::Fetch(Window* w, uint64_t offset, size_t need, const uint8_t** at) {
  if (offset > size_ || need > size_ - offset) return Damaged("the archive ends early");
  if (offset >= w->start && offset - w->start + need <= w->length) {
    *at = w->bytes.data() + (offset - w->start);
    return Status::Ok();
  }
  size_t want = size_t(std::min<uint64_t>(std::max(need, kWindowSize), size_ - offset));
  if (w->bytes.size() < want) w->bytes.resize(std::max(want, kWindowSize));
  w->length = 0;
  if (Status read = ReadAt(fd_, w->bytes.data(), want, offset); !read.ok()) return read;
  w->start = offset;
  w->length = want;
  *at = w->bytes.data();
  return Status::Ok();
}

Status UnzipFile::Stream(Window* w, uint64_t offset, uint64_t max, const uint8_t** at, size_t* got) {
  if (offset >= w->start && offset - w->start < w->length) {
    *at = w->bytes.data() + (offset - w->start);
    *got = size_t(std::min<uint64_t>(w->length - (offset - w->start), max));
    return Status::Ok();
  }
  if (offset >= size_) return Damaged("the archive ends early");
  if (Status fetched = Fetch(w, offset, 1, at); !fetched.ok()) return fetched;
  *got = size_t(std::min<uint64_t>(w->length, max));
  return Status::Ok();
}

Status UnzipFile::ParseRecord(uint64_t offset, EntryInfo* info, uint64_t* local_offset, uint64_t* next) {
  if (offset < cd_start_ || offset > cd_end_ || cd_end_ - offset < kRecordSize)
    return Damaged("a record outside the central directory");
  const uint8_t* p;
  if (Status fetched = Fetch(&directory_, offset, kRecordSize, &p); !fetched.ok()) return fetched;
  if (Le(p, 4) != kRecordSignature) return Damaged("no central-directory record where one should be");
  size_t name_length = size_t(Le(p + 28, 2)), extra_length = size_t(Le(p + 30, 2));
  size_t total = kRecordSize + name_length + extra_length + size_t(Le(p + 32, 2));
  if (cd_end_ - offset < total) return Damaged("a record outside the central directory");
  if (Status fetched = Fetch(&directory_, offset, total, &p); !fetched.ok()) return fetched;

  info->version_made_by = uint16_t(Le(p + 4, 2));
  info->flags = uint16_t(Le(p + 8, 2));
  info->method = uint16_t(Le(p + 10, 2));
  info->dos_date_time = uint32_t(Le(p + 14, 2) << 16 | Le(p + 12, 2));
  info->crc = uint32_t(Le(p + 16, 4));
  info->compressed_size = Le(p + 20, 4);
  info->uncompressed_size = Le(p + 24, 4);
  info->external_attributes = uint32_t(Le(p + 38, 4));
  uint64_t local = Le(p + 42, 4);
  info->name.assign(reinterpret_cast<const char*>(p + kRecordSize), name_length);

  // A 32-bit field at its maximum means the value is in the zip64 block,
  // those present in a fixed order. Without a block the value stands.
  uint64_t* wide[] = {&info->uncompressed_size, &info->compressed_size, &local};
  if (info->uncompressed_size == kMarker32 || info->compressed_size == kMarker32 || local == kMarker32) {
    const uint8_t* extra = p + kRecordSize + name_length;
    for (size_t at = 0; at + 4 <= extra_length;) {
      size_t id = size_t(Le(extra + at, 2)), size = size_t(Le(extra + at + 2, 2));
      if (at + 4 + size > extra_length) break;
      if (id == 0x0001) {
        size_t pos = at + 4;
        for (uint64_t* field : wide) {
          if (*field != kMarker32) continue;
          if (pos + 8 > at + 4 + size) return Damaged("a zip64 block too short for its fields");
          *field = Le(extra + pos, 8);
          pos += 8;
        }
        break;
      }
      at += 4 + size;
    }
  }
  if (local > size_) return Damaged("an entry past the end of the archive");
  *local_offset = local + shift_;
  *next = offset + total;
  return Status::Ok();
}

std::string UnzipFile::Which() const { return "item " + entry_.name + ": "; }

Status UnzipFile::EntryDamaged(const std::string& what) const { return Damaged(Which() + what); }

Status UnzipFile::Select(uint64_t index, EntryInfo* info) {
  reading_ = false;
  if (index >= entry_count_) return Status::Error(EINVAL, "no entry " + std::to_string(index));
  if (selected_ && index_ == index) {
    *info = entry_;
    return Status::Ok();
  }
  selected_ = false;
  header_read_ = false;
  // Records are found one after the other; those passed on the way are
  // remembered, so going back costs nothing.
  EntryInfo passed;
  while (records_.size() <= index) {
    uint64_t local, next;
    if (Status parsed = ParseRecord(records_.back(), &passed, &local, &next); !parsed.ok()) return parsed;
    records_.push_back(next);
  }
  uint64_t next;
  if (Status parsed = ParseRecord(records_[index], &entry_, &local_offset_, &next); !parsed.ok()) return parsed;
  if (index + 1 == records_.size() && records_.size() < entry_count_) records_.push_back(next);
  selected_ = true;
  index_ = index;
  *info = entry_;
  return Status::Ok();
}

Status UnzipFile::ReadLocalHeader(std::vector<uint8_t>* extra) {
  reading_ = false;
  if (!selected_) return Status::Error(EINVAL, "no entry selected");
  const std::string which = Which();
  const uint8_t* p;
  if (Status fetched = Fetch(&data_, local_offset_, kLocalSize, &p); !fetched.ok()) return fetched;
  if (Le(p, 4) != kLocalSignature) return Damaged(which + "no local header where its record points");
  uint16_t flags = uint16_t(Le(p + 6, 2));
  size_t name_length = size_t(Le(p + 26, 2)), extra_length = size_t(Le(p + 28, 2));
  if (Le(p + 8, 2) != entry_.method || name_length != entry_.name.size())
    return Damaged(which + "the local header disagrees with the directory");
  // With a data descriptor the header holds no sizes; a zip64 header holds
  // them in its own block, as the directory does.
  if (!((flags | entry_.flags) & kFlagDescriptor)) {
    uint64_t compressed = Le(p + 18, 4), uncompressed = Le(p + 22, 4);
    if (Le(p + 14, 4) != entry_.crc || (compressed != kMarker32 && compressed != entry_.compressed_size) ||
        (uncompressed != kMarker32 && uncompressed != entry_.uncompressed_size))
      return Damaged(which + "the local header disagrees with the directory");
  }
  uint64_t extra_at = local_offset_ + kLocalSize + name_length;
  if (extra) {
    if (Status fetched = Fetch(&data_, extra_at, extra_length, &p); !fetched.ok()) return fetched;
    extra->assign(p, p + extra_length);
  }
  uint64_t data_start = extra_at + extra_length;
  if (data_start > cd_start_ || entry_.compressed_size > cd_start_ - data_start)
    return Damaged(which + "its data runs into the central directory");
  uint64_t data_end = data_start + entry_.compressed_size;

  // The spans held so far do not overlap, so only the neighbours can.
  auto next = spans_.lower_bound(local_offset_);
  if (next != spans_.end() && next->first < data_end && next->second.second != index_)
    return Damaged(which + "its data overlaps that of entry " + std::to_string(next->second.second));
  if (next != spans_.begin()) {
    auto before = std::prev(next);
    if (before->second.first > local_offset_ && before->second.second != index_)
      return Damaged(which + "its data overlaps that of entry " + std::to_string(before->second.second));
  }
  spans_.emplace(local_offset_, std::make_pair(data_end, index_));
  data_start_ = data_start;
  header_read_ = true;
  return Status::Ok();
}

Status UnzipFile::StartData() {
  reading_ = false;
  if (!header_read_) {
    if (Status read = ReadLocalHeader(nullptr); !read.ok()) return read;
  }
  if (entry_.flags & kFlagEncrypted) return Status::Error(ENOTSUP, Which() + "encrypted item");
  if (!Reads(entry_.method)) return Status::Error(ENOTSUP, Which() + Unsupported(entry_.method));
  if (entry_.method == kMethodStored && entry_.compressed_size != entry_.uncompressed_size)
    return EntryDamaged("a stored entry whose two sizes differ");
  position_ = data_start_;
  compressed_left_ = entry_.compressed_size;
  read_error_ = Status::Ok();
  decoder_ = nullptr;
  if (entry_.method != kMethodStored) {
    std::unique_ptr<Decoder>& d = decoders_[entry_.method];
    if (!d) d = MakeDecoder(entry_.method);
    if (Status started = d->Start(&source_, entry_.uncompressed_size); !started.ok()) return started;
    decoder_ = d.get();
  }
  produced_ = 0;
  crc_ = uint32_t(crc32(0, Z_NULL, 0));
  ended_ = false;
  reading_ = true;
  return Status::Ok();
}

StatusOr<size_t> UnzipFile::Read(void* buf, size_t len) {
  if (!reading_) return Status::Error(EINVAL, "no data started");
  uint64_t room = entry_.uncompressed_size - produced_;
  if (room == 0) {
    Status finished = Finish();
    reading_ = false;
    if (!finished.ok()) return finished;
    return size_t(0);
  }
  size_t want = size_t(std::min<uint64_t>(len, room));
  if (want == 0) return size_t(0);
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t n = 0;
  if (!decoder_) {
    // Across the end of the window too: one write for one buffer.
    while (n < want) {
      if (compressed_left_ == 0) return EntryDamaged("data shorter than declared");
      const uint8_t* at;
      size_t got;
      if (Status s = Stream(&data_, position_, compressed_left_, &at, &got); !s.ok()) return s;
      got = std::min(got, want - n);
      memcpy(out + n, at, got);
      n += got;
      position_ += got;
      compressed_left_ -= got;
    }
  } else {
    StatusOr<size_t> decoded = Decode(out, want);
    if (!decoded.ok()) return decoded;
    n = *decoded;
  }
  crc_ = uint32_t(crc32(crc_, out, uInt(n)));
  produced_ += n;
  return n;
}

bool UnzipFile::DataSource::Next(const uint8_t** data, size_t* len) {
  UnzipFile* f = file_;
  if (f->compressed_left_ == 0) return false;
  Status s = f->Stream(&f->data_, f->position_, f->compressed_left_, data, len);
  if (!s.ok()) {
    f->read_error_ = s;
    return false;
  }
  f->position_ += *len;
  f->compressed_left_ -= *len;
  return true;
}

StatusOr<size_t> UnzipFile::Decode(uint8_t* out, size_t len) {
  if (ended_) return EntryDamaged("data shorter than declared");
  size_t n = 0;
  // Until the buffer is full, across the end of the window too.
  while (n < len && !ended_) {
    size_t got = 0;
    Status s = decoder_->Decode(out + n, len - n, &got, &ended_);
    if (!read_error_.ok()) return read_error_;
    if (!s.ok()) return s.code() == EBADMSG ? EntryDamaged(s.message()) : s;
    if (got == 0 && !ended_) break;  // the input ran out
    n += got;
  }
  if (n == 0) return EntryDamaged("data shorter than declared");
  return n;
}

Status UnzipFile::Finish() {
  if (decoder_ && !ended_) {
    // The declared size is reached: the stream must end here. One that
    // ends without its final block leaves it to the checksum.
    uint8_t probe;
    size_t got = 0;
    Status s = decoder_->Decode(&probe, 1, &got, &ended_);
    if (!read_error_.ok()) return read_error_;
    if (!s.ok()) return s.code() == EBADMSG ? EntryDamaged(s.message()) : s;
    if (got > 0) return EntryDamaged("data longer than declared");
  }
  if (crc_ != entry_.crc) return EntryDamaged("the checksum differs");
  return Status::Ok();
}

}  // namespace zip
