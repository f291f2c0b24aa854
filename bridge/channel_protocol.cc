/*
 * Turns messages into length-prefixed frames and cuts such frames back out of a byte stream. A
 * frame is built whole from a Message, as a head whose text the caller sends after it, or as a
 * CALL written argument by argument into a Bytes buffer. On the reading side bytes land in the
 * Decoder's buffer, and Next parses one frame at a time through a bounds-checked Reader. The
 * writers, EncodedLength and Next each spell out the same field order, so a change to the layout
 * has to be made in all of them.
 */
#include "bridge/channel_protocol.h"

#include <algorithm>
#include <cstring>

namespace bridge {
namespace {


void PutU32(std::string* o, uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  o->append(b, 4);
}
void PutStr(std::string* o, std::string_view s) {
  PutU32(o, uint32_t(s.size()));
  o->append(s);
}
void PutValue(std::string* o, const Value& v) {
  o->push_back(char(v.type));
  switch (v.type) {
    case Type::kString: PutStr(o, v.text); break;
    case Type::kNumber: PutU32(o, uint32_t(v.number)); break;
    case Type::kBool: o->push_back(v.boolean ? 1 : 0); break;
    case Type::kNull: break;
  }
}

// Failure is sticky: once a read runs past `end`, `ok` stays false and later reads yield zero
// without moving `p`. Parsing can therefore run straight through and test `ok` once at the end.
struct Reader {
  const char* p;
  const char* end;
  bool ok = true;
  bool Need(size_t n) { return ok = ok && size_t(end - p) >= n; }
  uint8_t U8() { return Need(1) ? uint8_t(*p++) : 0; }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v;
    std::memcpy(&v, p, 4);  // little-endian hosts only, as both ends are this build
    p += 4;
    return v;
  }
  // Into the string's own storage, which a kept message brings along.
  void Str(std::string* s) {
    uint32_t n = U32();
    // The length is checked against the bytes present before anything is assigned, so a false
    // length can't cause a huge allocation.
    if (!Need(n)) return s->clear();
    s->assign(p, n);
    p += n;
  }
  void Val(Value* v) {
    // The Value may be a reused one, so the fields its new type doesn't use are reset too;
    // otherwise operator== would see leftovers.
    v->type = Type(U8());
    v->text.clear();
    v->number = 0;
    v->boolean = false;
    switch (v->type) {
      case Type::kString: Str(&v->text); break;
      case Type::kNumber: v->number = int32_t(U32()); break;
      case Type::kBool: v->boolean = U8() != 0; break;
      case Type::kNull: break;
      default: ok = false;
    }
  }
};

// Has to match what PutValue appends, type byte included: a string "abc" counts 1 + 4 + 3 = 8.
size_t ValueLength(const Value& v) {
  switch (v.type) {
    case Type::kString: return 1 + 4 + v.text.size();
    case Type::kNumber: return 1 + 4;
    case Type::kBool: return 1 + 1;
    case Type::kNull: break;
  }
  return 1;
}

}  // namespace

bool HoldsLargeBuffer(const Message& m) {
  // Capacity, not size, is compared, because a cleared string still holds its storage. Exactly 4
  // MiB is not yet large.
  auto large = [](const std::string& s) { return s.capacity() > kKeptBufferBytes; };
  if (large(m.text) || large(m.name) || large(m.value.text)) return true;
  for (const Value& v : m.args)
    if (large(v.text)) return true;
  return false;
}

// Summed in size_t, so a message too long for the 32-bit length field still shows its real size.
size_t EncodedLength(const Message& m) {
  size_t n = 1 + 4 + 4;  // kind, id, parent
  switch (m.kind) {
    case Kind::kHello: n += 4 + m.text.size(); break;
    case Kind::kCall:
      n += 2;
      for (const Value& v : m.args) n += ValueLength(v);
      break;
    case Kind::kResult: n += 1 + (m.ok ? ValueLength(m.value) : 4 + m.text.size()); break;
    case Kind::kInvoke: n += 4 + m.name.size() + 4 + m.text.size(); break;
    case Kind::kInvokeResult: n += 1 + 4 + m.text.size(); break;
    case Kind::kRunEnded: break;
  }
  return n;
}

// The length counts text that isn't in `out`, so exactly `text_size` bytes must follow on the
// stream. With name "go" and a text of 10 bytes it is 29, while `out` gains 23 bytes: the 4 of the
// length field and 19 of the head.
size_t EncodeInvokeHead(uint32_t id, uint32_t parent, std::string_view name, size_t text_size,
                        std::string* out) {
  const size_t len = 1 + 4 + 4 + 4 + name.size() + 4 + text_size;
  PutU32(out, uint32_t(len));
  out->push_back(char(Kind::kInvoke));
  PutU32(out, id);
  PutU32(out, parent);
  PutStr(out, name);
  PutU32(out, uint32_t(text_size));
  return len;
}

size_t EncodeStringResultHead(uint32_t id, size_t text_size, std::string* out) {
  const size_t len = 1 + 4 + 4 + 1 + 1 + 4 + text_size;
  PutU32(out, uint32_t(len));
  out->push_back(char(Kind::kResult));
  PutU32(out, id);
  PutU32(out, 0);
  // The ok flag, which makes Next read a typed value instead of an error text.
  out->push_back(1);
  out->push_back(char(Type::kString));
  PutU32(out, uint32_t(text_size));
  return len;
}

size_t EncodeInvokeResultHead(uint32_t id, InvokeStatus status, size_t text_size, std::string* out) {
  const size_t len = 1 + 4 + 4 + 1 + 4 + text_size;
  PutU32(out, uint32_t(len));
  out->push_back(char(Kind::kInvokeResult));
  PutU32(out, id);
  PutU32(out, 0);
  out->push_back(char(status));
  PutU32(out, uint32_t(text_size));
  return len;
}

void Encode(const Message& m, std::string* out) {
  if (m.kind == Kind::kInvoke) {
    EncodeInvokeHead(m.id, m.parent, m.name, m.text.size(), out);
    out->append(m.text);
    return;
  }
  // `out` may already hold earlier frames, so the length is patched relative to where this one
  // starts.
  size_t start = out->size();
  PutU32(out, 0);  // patched below
  out->push_back(char(m.kind));
  PutU32(out, m.id);
  PutU32(out, m.parent);
  switch (m.kind) {
    case Kind::kHello: PutStr(out, m.text); break;
    case Kind::kCall:
      out->push_back(char(m.method));
      out->push_back(char(m.args.size()));
      for (const Value& v : m.args) PutValue(out, v);
      break;
    case Kind::kResult:
      out->push_back(m.ok ? 1 : 0);
      if (m.ok) PutValue(out, m.value);
      else PutStr(out, m.text);
      break;
    case Kind::kInvoke: break;  // above
    case Kind::kInvokeResult:
      out->push_back(char(m.status));
      PutStr(out, m.text);
      break;
    case Kind::kRunEnded: break;
  }
  uint32_t len = uint32_t(out->size() - start - 4);
  for (int i = 0; i < 4; ++i) (*out)[start + i] = char(len >> (8 * i));
}

// May move the storage, so addresses obtained earlier are no longer valid afterwards.
char* Bytes::Extend(size_t n) {
  Reserve(n);
  char* at = data_.get() + size_;
  size_ += n;
  return at;
}

void Bytes::Reserve(size_t n) {
  if (capacity_ - size_ >= n) return;
  // Doubles, but goes at most 64 MiB beyond what is needed. A full buffer of 100 bytes asked for
  // 10 more grows to 200; a full one of 1024 MiB asked for 1 MiB grows to 1089 MiB, not 2048.
  const size_t wanted = std::max(size_ + n, std::min(capacity_ * 2, size_ + n + (size_t(64) << 20)));
  std::unique_ptr<char[]> grown(new char[wanted]);
  if (size_) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = wanted;
}

void Bytes::Append(const void* p, size_t n) {
  if (n) std::memcpy(Extend(n), p, n);
}

void Bytes::Release() {
  data_.reset();
  size_ = capacity_ = 0;
}

namespace {
void PutU32At(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = char(v >> (8 * i));
}
void PutU32(Bytes* o, uint32_t v) { PutU32At(o->Extend(4), v); }
}  // namespace

// Positions are kept as offsets, not pointers, since later arguments can move the buffer.
CallWriter::CallWriter(Bytes* out, uint32_t id, int method, unsigned argc)
    : out_(out), id_(id), start_(out->size()) {
  char* head = out_->Extend(4 + 1 + 4 + 4 + 2);
  PutU32At(head, 0);  // patched by Finish
  head[4] = char(Kind::kCall);
  PutU32At(head + 5, id);
  PutU32At(head + 9, 0);
  head[13] = char(method);
  head[14] = char(argc);
}

void CallWriter::Number(int32_t n) {
  *out_->Extend(1) = char(Type::kNumber);
  PutU32(out_, uint32_t(n));
}

void CallWriter::Bool(bool b) {
  char* at = out_->Extend(2);
  at[0] = char(Type::kBool);
  at[1] = b ? 1 : 0;
}

void CallWriter::Null() { *out_->Extend(1) = char(Type::kNull); }

void CallWriter::String(std::string_view s) {
  std::memcpy(BeginString(s.size()), s.data(), s.size());
  EndString(s.size());
}

char* CallWriter::BeginString(size_t max) {
  *out_->Extend(1) = char(Type::kString);
  text_ = out_->size();
  // Reserves the length field and the text together, so the Extend below can't move the storage.
  // The text lies beyond size() until EndString counts it in.
  out_->Reserve(4 + max);
  out_->Extend(4);
  return out_->data() + out_->size();
}

char* CallWriter::GrowString(size_t written, size_t max) {
  // Reserve copies only the bytes within size(), so the text written so far is counted in while
  // growing and taken out again afterwards.
  out_->Resize(text_ + 4 + written);  // so that growing moves them along
  out_->Reserve(max - written);
  out_->Resize(text_ + 4);
  return out_->data() + text_ + 4;
}

void CallWriter::EndString(size_t n) {
  out_->Resize(text_ + 4 + n);
  PutU32At(out_->data() + text_, uint32_t(n));
}

size_t CallWriter::Finish() {
  const size_t len = out_->size() - start_ - 4;
  PutU32At(out_->data() + start_, uint32_t(len));
  return len;
}

// The caller fills at most `*size` bytes and reports them through Wrote. If a length of 200000 has
// arrived with 10004 bytes buffered, 190000 are asked for instead of 64 KiB. A length above max_
// reserves nothing extra; Next turns it into an error.
char* Decoder::Room(size_t* size) {
  // What the message being cut still lacks, in one read where it can.
  constexpr size_t kChunk = 64 * 1024;
  size_t want = kChunk;
  const size_t avail = buffer_.size() - offset_;
  if (avail >= 4) {
    uint32_t len;
    std::memcpy(&len, buffer_.data() + offset_, 4);
    if (len <= max_ && 4 + size_t(len) > avail) want = std::max(want, 4 + size_t(len) - avail);
  }
  if (buffer_.capacity() - buffer_.size() < want && offset_ > 0) {
    // Move the unread part to the front before growing.
    std::memmove(buffer_.data(), buffer_.data() + offset_, avail);
    buffer_.Resize(avail);
    offset_ = 0;
  }
  buffer_.Reserve(want);
  *size = buffer_.capacity() - buffer_.size();
  return buffer_.data() + buffer_.size();
}

bool Decoder::Next(Message* m) {
  if (!error_.empty()) return false;
  size_t avail = buffer_.size() - offset_;
  if (avail < 4) return false;
  uint32_t len;
  std::memcpy(&len, buffer_.data() + offset_, 4);
  // Kind, id and parent alone take 9 bytes.
  if (len > max_ || len < 9) {
    error_ = "bad message length";
    return false;
  }
  // An incomplete frame leaves `*m` and the offset untouched, so the call can be repeated after
  // more bytes arrive.
  if (avail - 4 < len) return false;
  Reader r{buffer_.data() + offset_ + 4, buffer_.data() + offset_ + 4 + len};
  // Every field as a fresh message has it, the texts keeping their storage:
  // a message of the size of the last one in `m` needs no new buffer.
  m->method = 0;
  m->ok = true;
  m->value.type = Type::kNull;
  m->value.text.clear();
  m->value.number = 0;
  m->value.boolean = false;
  m->name.clear();
  m->text.clear();
  m->status = InvokeStatus::kOk;
  m->kind = Kind(r.U8());
  m->id = r.U32();
  m->parent = r.U32();
  size_t args = 0;
  switch (m->kind) {
    case Kind::kHello: r.Str(&m->text); break;
    case Kind::kCall: {
      m->method = r.U8();
      const unsigned argc = r.U8();
      for (; args < argc && r.ok; ++args) {
        // Existing elements are overwritten to reuse their text storage; the resize after the
        // switch drops those beyond this call's count.
        if (args == m->args.size()) m->args.emplace_back();
        r.Val(&m->args[args]);
      }
      break;
    }
    case Kind::kResult:
      m->ok = r.U8() != 0;
      in_place_ = {};
      // Only peeks at the type byte and length: with a minimum of 1000, a string of 999 bytes
      // leaves `r.p` unmoved and is copied by Val below.
      if (m->ok && in_place_min_ && r.ok && r.end - r.p >= 5 && Type(*r.p) == Type::kString) {
        uint32_t n;
        std::memcpy(&n, r.p + 1, 4);
        if (n >= in_place_min_) {
          r.p += 5;
          m->value.type = Type::kString;
          if (r.Need(n)) in_place_ = std::string_view(r.p, n);
          r.p += r.ok ? n : 0;
          break;
        }
      }
      if (m->ok) r.Val(&m->value);
      else r.Str(&m->text);
      break;
    case Kind::kInvoke:
      r.Str(&m->name);
      r.Str(&m->text);
      break;
    case Kind::kInvokeResult:
      m->status = InvokeStatus(r.U8());
      m->ok = m->status == InvokeStatus::kOk;
      r.Str(&m->text);
      break;
    case Kind::kRunEnded: break;
    default: r.ok = false;
  }
  m->args.resize(args);
  // Bytes left over after the last field are as much an error as missing ones.
  if (!r.ok || r.p != r.end) {
    error_ = "malformed message";
    return false;
  }
  offset_ += 4 + len;
  if (offset_ == buffer_.size()) {
    // Clear keeps the storage, so a view set in in_place_ still finds its bytes after the frame is
    // consumed.
    buffer_.Clear();
    offset_ = 0;
  }
  return true;
}

void Decoder::Trim() {
  // Releasing drops the contents, so it waits until no unread byte, not even part of a frame, is
  // left.
  if (empty() && buffer_.capacity() > kKeptBufferBytes) {
    buffer_.Release();
    offset_ = 0;
  }
}

}  // namespace bridge
