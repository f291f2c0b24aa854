/*
 * Checks the UTF-16 to UTF-8 conversion of page text and the framing of channel messages by
 * producing the same bytes in two ways and comparing them. For text, a plain converter is first
 * held to hand-written bytes and then judges WritePageText, PageTextBytes and WritePageAscii on
 * seeded random input. For messages, Encode is the yardstick for frames built piecemeal by
 * CallWriter or sent as a head with the text behind it. The last test runs one long mixed stream
 * through a Decoder in chunks of several sizes and compares each message with the one recorded
 * when the stream was built.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bridge/channel_protocol.h"
#include "bridge/method_table.h"
#include "bridge/page_text.h"

namespace bridge {
namespace {

// The handlers' text the slow way: one code point at a time, then its UTF-8
// by the count of continuation bytes.
std::string ReferencePageText(const uint16_t* u, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = u[i];
    // A zero unit ends the text even when n reaches further, so nothing after it shows in the
    // result.
    if (cp == 0) break;
    const bool high = cp >= 0xD800 && cp <= 0xDBFF;
    const bool low = cp >= 0xDC00 && cp <= 0xDFFF;
    // The bound is tested before u[i + 1] is read, so a high surrogate in the last unit falls
    // through to the '?' branch without a look past n.
    if (high && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. For D83D DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. The
      // increment consumes the low half, which would otherwise come round again as a lone one.
      cp = 0x10000 + (cp - 0xD800) * 0x400 + (u[++i] - 0xDC00);
    } else if (high || low) {
      // One '?' for each unpaired half, after which the next unit starts afresh: D800 D800 DC00
      // gives '?' for the first unit and a proper pair for the other two.
      out += '?';
      continue;
    }
    const int extra = cp < 0x80 ? 0 : cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    static const unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
    // The lead byte takes the bits left above the continuation bytes, six bits each. For U+4E2D
    // extra is 2: E0 | 4 = E4, then 80 | 38 = B8, then 80 | 2D = AD.
    out += char(kLead[extra] | (cp >> (6 * extra)));
    for (int k = extra - 1; k >= 0; --k) out += char(0x80 | ((cp >> (6 * k)) & 0x3F));
  }
  return out;
}

// WritePageText into a buffer whose bytes beyond MaxPageTextBytes(n) are a
// canary that must survive.
std::string Converted(const uint16_t* u, size_t n) {
  constexpr unsigned char kCanary = 0xA5;
  constexpr size_t kSlack = 64;
  const size_t bound = MaxPageTextBytes(n);
  // The slack past the bound belongs to the vector, so a converter that runs over by up to 64
  // bytes is reported by the loop below instead of corrupting the heap.
  std::vector<char> out(bound + kSlack, char(kCanary));
  const size_t wrote = WritePageText(u, n, out.data());
  EXPECT_LE(wrote, bound);
  // Callers size a buffer by PageTextBytes and then fill it with WritePageText, so the two must
  // agree on every input, including lone surrogates and an early zero.
  EXPECT_EQ(PageTextBytes(u, n), wrote) << "the count disagrees with the text";
  for (size_t i = bound; i < out.size(); ++i)
    if (out[i] != char(kCanary)) {
      ADD_FAILURE() << "wrote beyond MaxPageTextBytes(" << n << ") at byte " << i;
      break;
    }
  // Clamped so that a count above the bound, already reported, does not also make the string read
  // past the end of the vector.
  return std::string(out.data(), std::min(wrote, bound));
}

// Yields the same letters as AsciiBytes for the same n, so the pair serves as input and expected
// output. The alphabet wraps after 26: Ascii(35) ends in 'i', since 34 % 26 is 8.
std::u16string Ascii(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += char16_t('a' + i % 26);
  return s;
}
std::string AsciiBytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}
std::u16string Units(std::initializer_list<uint16_t> units) {
  std::u16string s;
  for (uint16_t u : units) s += char16_t(u);
  return s;
}

// Built from a list because a u16string made from a literal's pointer would stop at the zero and
// come out empty.
const std::u16string kNul = Units({0});
const std::u16string kSmile = Units({0xD83D, 0xDE00});  // U+1F600
const char kSmileUtf8[] = "\xF0\x9F\x98\x80";

// Makes a mismatch readable when the bytes are not printable: C3 A9 becomes "c3 a9 ". Distinct
// strings give distinct hex, so comparing the hex is as strict as comparing the bytes.
std::string Hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) h += {d[c >> 4], d[c & 15], ' '};
  return h;
}

TEST(PageText, HandCasesMatchTheReferenceAndTheirExpectedBytes) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string want;
  };
  // The lengths and positions crowd around 4, 8, 16 and 32 units, where a converter that takes
  // several units at once changes from one step to the next. "pair at 15/16" puts the two halves
  // on either side of such an edge. The last case needs the most room: 17 units at three bytes
  // each are 51 bytes, whereas a surrogate pair takes four bytes for two units.
  std::vector<Case> cases = {
      {"empty", u"", ""},
      {"one ASCII", u"a", "a"},
      {"ASCII 3", Ascii(3), AsciiBytes(3)},
      {"ASCII 5", Ascii(5), AsciiBytes(5)},
      {"ASCII 15", Ascii(15), AsciiBytes(15)},
      {"ASCII 17", Ascii(17), AsciiBytes(17)},
      {"ASCII 35", Ascii(35), AsciiBytes(35)},
      {"ASCII 16 with DEL and 0x01", Ascii(14) + Units({0x7F, 0x01}), AsciiBytes(14) + "\x7F\x01"},
      {"NUL at 0", kNul + Ascii(20), ""},
      {"only NUL", kNul, ""},
      {"NUL at 1", Ascii(1) + kNul + Ascii(30), AsciiBytes(1)},
      {"NUL at 2", Ascii(2) + kNul + Ascii(30), AsciiBytes(2)},
      {"NUL at 3", Ascii(3) + kNul + Ascii(30), AsciiBytes(3)},
      {"NUL at 4", Ascii(4) + kNul + Ascii(30), AsciiBytes(4)},
      {"NUL at 5", Ascii(5) + kNul + Ascii(30), AsciiBytes(5)},
      {"NUL at 7", Ascii(7) + kNul + Ascii(30), AsciiBytes(7)},
      {"NUL at 8", Ascii(8) + kNul + Ascii(30), AsciiBytes(8)},
      {"NUL at 15", Ascii(15) + kNul + Ascii(30), AsciiBytes(15)},
      {"NUL at 16", Ascii(16) + kNul + Ascii(30), AsciiBytes(16)},
      {"NUL at 17", Ascii(17) + kNul + Ascii(30), AsciiBytes(17)},
      {"NUL at 31", Ascii(31) + kNul + Ascii(30), AsciiBytes(31)},
      {"NUL at 32", Ascii(32) + kNul + Ascii(30), AsciiBytes(32)},
      {"NUL last of 16", Ascii(15) + kNul, AsciiBytes(15)},
      {"NUL after non-ASCII", Units({0xE9}) + kNul + Ascii(20), "\xC3\xA9"},
      {"lone high", Ascii(2) + Units({0xD800}) + Ascii(2), "ab?ab"},
      {"lone low", Ascii(2) + Units({0xDC00}) + Ascii(2), "ab?ab"},
      {"low before high", Units({0xDFFF, 0xDBFF}), "??"},
      {"two highs then low", Units({0xD800, 0xD800, 0xDC00}), "?\xF0\x90\x80\x80"},
      {"high then NUL", Ascii(1) + Units({0xD83D, 0}) + Ascii(1), "a?"},
      {"high as last unit", Ascii(5) + Units({0xD83D}), AsciiBytes(5) + "?"},
      {"high as unit 15 of 16", Ascii(15) + Units({0xDBFF}), AsciiBytes(15) + "?"},
      {"pair at 15/16", Ascii(15) + kSmile + Ascii(7), AsciiBytes(15) + kSmileUtf8 + AsciiBytes(7)},
      {"pair at 3/4", Ascii(3) + kSmile + Ascii(20), AsciiBytes(3) + kSmileUtf8 + AsciiBytes(20)},
      {"pair at 0/1", kSmile + Ascii(16), kSmileUtf8 + AsciiBytes(16)},
      {"highest pair", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      {"lowest pair", Units({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},
      {"2-byte edges", Units({0x80, 0xFF, 0x7FF}), "\xC2\x80\xC3\xBF\xDF\xBF"},
      {"3-byte edges", Units({0x800, 0xD7FF, 0xE000, 0xFFFF}), "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"U+00FF in a 16 run", Ascii(8) + Units({0xFF}) + Ascii(7), AsciiBytes(8) + "\xC3\xBF" + AsciiBytes(7)},
      {"U+8000 in a 16 run", Ascii(12) + Units({0x8000}) + Ascii(3), AsciiBytes(12) + "\xE8\x80\x80" + AsciiBytes(3)},
      {"non-ASCII at 16", Ascii(16) + Units({0x4E2D}) + Ascii(3), AsciiBytes(16) + "\xE4\xB8\xAD" + AsciiBytes(3)},
      {"non-ASCII at 4", Ascii(4) + Units({0x100}) + Ascii(13), AsciiBytes(4) + "\xC4\x80" + AsciiBytes(13)},
      {"all 3-byte, 17 units: the bound exactly", std::u16string(17, char16_t(0x4E2D)), Repeat("\xE4\xB8\xAD", 17)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* u = reinterpret_cast<const uint16_t*>(c.text.data());
    // The reference is checked against the hand-written bytes too, because the tests with random
    // input have nothing else to go by.
    EXPECT_EQ(Hex(ReferencePageText(u, c.text.size())), Hex(c.want)) << "the reference itself";
    EXPECT_EQ(Hex(Converted(u, c.text.size())), Hex(c.want));
  }
}

TEST(PageText, SeededRandomTextsMatchTheReference) {
  // A fixed seed, so with the same standard library a failing round number leads to the same text
  // on the next run.
  std::mt19937 rng(20240611);
  auto pick = [&](uint32_t lo, uint32_t hi) { return uint16_t(std::uniform_int_distribution<uint32_t>(lo, hi)(rng)); };
  for (int round = 0; round < 6000; ++round) {
    const size_t n = std::uniform_int_distribution<size_t>(0, 200)(rng);
    // Two rounds in three put 'z' where a zero would go. With zeros in every round many texts
    // would end early and their later units would go untested. As 3 and 4 share no factor, each
    // skew is met both with and without zeros.
    const bool may_nul = round % 3 == 0;
    const size_t skew = round % 4;  // unaligned starts for the wide loads
    // The skew units in front are filler that is never passed on; each moves the start of the text
    // by two bytes.
    std::vector<uint16_t> v(skew);
    while (v.size() < skew + n) {
      switch (std::uniform_int_distribution<int>(0, 12)(rng)) {
        case 0: case 1: case 2: case 3: case 4: {  // an ASCII run, the fast paths' food
          const int run = std::uniform_int_distribution<int>(1, 40)(rng);
          for (int k = 0; k < run; ++k) v.push_back(pick(1, 0x7F));
          break;
        }
        case 5: v.push_back(may_nul ? 0 : 'z'); break;
        case 6: v.push_back(pick(0x80, 0x7FF)); break;
        case 7: v.push_back(pick(0x800, 0xD7FF)); break;
        case 8: v.push_back(pick(0xE000, 0xFFFF)); break;
        case 9: v.push_back(pick(0xD800, 0xDBFF)), v.push_back(pick(0xDC00, 0xDFFF)); break;
        case 10: v.push_back(pick(0xD800, 0xDBFF)); break;
        case 11: v.push_back(pick(0xDC00, 0xDFFF)); break;
        default: v.push_back(pick(0x80, 0xFF)); break;
      }
    }
    // A run or a pair may overshoot n, and the cut can leave a high surrogate as the last unit.
    // The 0xDC00 appended next would complete that pair, so a converter reading one unit too far
    // gives four bytes where '?' is wanted.
    v.resize(skew + n);
    // What lies beyond the text would change its end if it were read.
    for (uint16_t u : {0xDC00, 0x4E2D, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
                       0x41})
      v.push_back(u);
    const uint16_t* text = v.data() + skew;
    const std::string want = ReferencePageText(text, n);
    const std::string got = Converted(text, n);
    // Compared by hand so that the input units can be printed as numbers; FAIL then leaves the
    // test at the first mismatch.
    if (got != want) {
      std::string units;
      for (size_t i = 0; i < n; ++i) units += std::to_string(text[i]) + " ";
      FAIL() << "round " << round << " n " << n << "\nunits: " << units << "\nwant " << Hex(want) << "\ngot  "
             << Hex(got);
    }
  }
}

TEST(PageText, AnAsciiRunThenTheRestCountedGiveTheWholeText) {
  // As a large argument is written: its ASCII run in one pass, then only
  // the rest counted and converted.
  std::mt19937 rng(20270102);
  std::vector<std::u16string> texts = {u"", Ascii(40), Ascii(33) + kNul + Ascii(20), Ascii(17) + u"\u00e9" + Ascii(30),
                                       kSmile + Ascii(50), Ascii(31) + Units({0xD800}) + Ascii(3), Ascii(16) + kNul};
  for (int round = 0; round < 2000; ++round) {
    std::u16string t = Ascii(std::uniform_int_distribution<size_t>(0, 70)(rng));
    // Up to three units from the whole 16-bit range, so zeros and lone surrogates can turn up
    // between the two ASCII stretches.
    for (int k = std::uniform_int_distribution<int>(0, 3)(rng); k > 0; --k)
      t += char16_t(std::uniform_int_distribution<uint32_t>(0, 0xFFFF)(rng));
    texts.push_back(t + Ascii(std::uniform_int_distribution<size_t>(0, 40)(rng)));
  }
  for (const std::u16string& t : texts) {
    const auto* u = reinterpret_cast<const uint16_t*>(t.data());
    const size_t n = t.size();
    // One byte per unit is enough for the first pass, since ASCII takes one byte each. The buffer
    // is enlarged later only if something else follows.
    std::string out(n, '\0');
    const size_t ascii = WritePageAscii(u, n, out.data());
    ASSERT_LE(ascii, n);
    // The pass stopped short of the end at a unit that is not zero, so text remains. For 17
    // letters, U+00E9 and 30 letters, a pass that takes the whole first run leaves 2 + 30 bytes to
    // count, 49 in all.
    if (ascii < n && u[ascii] != 0) {
      out.resize(ascii + PageTextBytes(u + ascii, n - ascii));
      // The address is taken after the resize, which may move the string. The bytes of the first
      // pass are kept by the resize and are not converted again.
      EXPECT_EQ(WritePageText(u + ascii, n - ascii, out.data() + ascii), out.size() - ascii);
    } else {
      out.resize(ascii);
    }
    ASSERT_EQ(Hex(out), Hex(ReferencePageText(u, n))) << "length " << n;
  }
}

bool SameMessage(const Message& a, const Message& b) {
  return a.kind == b.kind && a.id == b.id && a.parent == b.parent && a.method == b.method && a.args == b.args &&
         a.ok == b.ok && a.value == b.value && a.name == b.name && a.text == b.text && a.status == b.status;
}

// Gives the sizes of the texts, not the texts, as some messages here run to megabytes.
std::string Describe(const Message& m) {
  std::string s = "kind " + std::to_string(int(m.kind)) + " id " + std::to_string(m.id) + " parent " +
                  std::to_string(m.parent) + " method " + std::to_string(m.method) + " args";
  for (const Value& v : m.args) s += " " + std::to_string(int(v.type)) + ":" + std::to_string(v.text.size());
  return s + " text " + std::to_string(m.text.size());
}

std::string Patterned(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Stays within the 95 printable characters from space to '~'. Without the i / 4099 term the text
  // would repeat every 95 bytes, and a block misplaced by a multiple of 95 would go unnoticed.
  for (size_t i = 0; i < n; ++i) s[i] = char(' ' + (i * 7 + seed + i / 4099) % 95);
  return s;
}

TEST(ChannelCodec, ResultsLeftInPlaceViewTheirBytesAndTheRestAreCopied) {
  struct Case {
    const char* what;
    Value value;
    bool ok;
    bool in_place;
  };
  // The edge text is exactly as long as the limit given to LeaveResultsInPlace below, which pins
  // the limit as inclusive: 1024 bytes stay in place.
  const std::string large = Patterned(5000, 3), edge = Patterned(1024, 4);
  const Case cases[] = {
      {"large string", Value::String(large), true, true},
      {"small string", Value::String("small"), true, false},
      {"at the threshold", Value::String(edge), true, true},
      {"empty string", Value::String(""), true, false},
      {"a number", Value::Number(5), true, false},
      {"a bool", Value::Bool(true), true, false},
      {"null", Value::Null(), true, false},
      {"a script error's text", Value::Null(), false, false},
  };
  std::string wire;
  for (const Case& c : cases) {
    Message m;
    m.kind = Kind::kResult;
    m.ok = c.ok;
    m.value = c.value;
    // This text is well over the limit and is still expected as a copy in m.text: only the string
    // value of a successful result is left in place.
    if (!c.ok) m.text = large;
    Encode(m, &wire);
  }
  Decoder d;
  d.LeaveResultsInPlace(1024);
  d.Feed(wire.data(), wire.size());
  // One Message serves every call of Next, so a field left over from the message before would show
  // up as a difference.
  Message m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(d.Next(&m));
    EXPECT_EQ(m.ok, c.ok);
    EXPECT_EQ(m.value.type, c.value.type);
    if (c.in_place) {
      EXPECT_EQ(m.value.text, "");
      // The view is read before the next call of Next. The small string that follows the large one
      // must already find in_place() empty.
      EXPECT_EQ(d.in_place(), c.value.text);
    } else {
      EXPECT_TRUE(d.in_place().empty());
      EXPECT_TRUE(m.value == c.value);
      EXPECT_EQ(m.text, c.ok ? "" : large);
    }
  }
  EXPECT_TRUE(d.empty());
}

// A stream of mixed messages, each with where its frame ends.
struct Stream {
  Bytes wire;
  std::vector<Message> messages;
  // Message i occupies the bytes from ends[i - 1], or 0 for the first, up to ends[i].
  std::vector<size_t> ends;
  // Lets the test confirm that the comparison with Encode ran for every call in the stream.
  size_t calls_checked = 0;

  void Add(const Message& m) {
    std::string frame;
    Encode(m, &frame);
    wire.Append(frame.data(), frame.size());
    Close(m);
  }
  // A CALL written by `fill` through a CallWriter; its frame must be Encode's.
  template <typename Fill>
  void AddCall(uint32_t id, int method, const std::vector<Value>& args, Fill fill) {
    // Noted before the CallWriter exists, because the writer appends to the same wire and the
    // frame has to be cut out again for the comparison.
    const size_t start = wire.size();
    CallWriter w(&wire, id, method, unsigned(args.size()));
    // The number of arguments was fixed when the writer was made, so fill must write exactly the
    // values in args, in the same order.
    fill(w);
    const size_t length = w.Finish();
    Message m;
    m.kind = Kind::kCall;
    m.id = id;
    m.method = method;
    m.args = args;
    std::string encoded;
    Encode(m, &encoded);
    EXPECT_EQ(length, EncodedLength(m)) << Describe(m);
    EXPECT_TRUE(std::string_view(wire.data() + start, wire.size() - start) == encoded)
        << "CallWriter's frame differs from Encode's: " << Describe(m);
    ++calls_checked;
    Close(m);
  }
  // Call it once the frame is completely on the wire, as the current size is recorded as the
  // frame's end.
  void Close(const Message& m) {
    messages.push_back(m);
    ends.push_back(wire.size());
  }
};

Stream MixedStream() {
  Stream s;
  // 3 MiB of mixed UTF-16, converted in place as the extension does.
  std::vector<uint16_t> units;
  std::mt19937 rng(7);
  while (units.size() < (size_t(3) << 20) - 8) {
    // About one draw in 16 yields something other than ASCII. The high surrogate is pushed
    // together with its low half, so a 0xDC01 is always unpaired and comes out as '?'.
    const uint32_t r = rng() % 64;
    if (r == 0) units.push_back(0xE9);
    else if (r == 1) units.push_back(0x4E2D);
    else if (r == 2) units.push_back(0xD83D), units.push_back(0xDE00);
    else if (r == 3) units.push_back(0xDC01);
    else units.push_back(uint16_t('0' + r));
  }
  // The expected argument comes from the reference while the call below uses WritePageText, so
  // equal frames also prove the conversion on a text of millions of units.
  const std::string big_text = ReferencePageText(units.data(), units.size());
  s.AddCall(1, kCallFunction, {Value::Number(-1), Value::String(big_text), Value::Bool(true)}, [&](CallWriter& w) {
    w.Number(-1);
    // The byte count is unknown until the text is converted, so room is taken for the worst case
    // and EndString then states what was really written.
    char* at = w.BeginString(MaxPageTextBytes(units.size()));
    w.EndString(WritePageText(units.data(), units.size(), at));
    w.Bool(true);
  });
  Message result;
  result.kind = Kind::kResult;
  result.id = 1;
  result.value = Value::String("done");
  s.Add(result);
  s.AddCall(2, kGetError, {}, [](CallWriter&) {});
  s.AddCall(3, kConnectLoginServer, {Value::String("host"), Value::Null(), Value::String("")}, [](CallWriter& w) {
    w.String("host");
    w.Null();
    // An empty string written through BeginString must give the same frame as Encode gives for
    // Value::String("").
    char* at = w.BeginString(0);
    (void)at;
    w.EndString(0);
  });
  // Room for more than is written: the frame shrinks to what was.
  s.AddCall(4, kAlert, {Value::String("seven b"), Value::Number(INT32_MIN)}, [](CallWriter& w) {
    std::memcpy(w.BeginString(5000), "seven b", 7);
    w.EndString(7);
    w.Number(INT32_MIN);
  });
  Message invoke;
  invoke.kind = Kind::kInvoke;
  invoke.id = 9;
  // The invoke names call 4 as its parent. Its own result, id 9, comes before the failed result of
  // call 4, so the nested exchange closes first.
  invoke.parent = 4;
  invoke.name = "OnLoginEvent";
  invoke.text = Patterned((size_t(5) << 20) + 3, 1);  // beyond the kept buffer size
  s.Add(invoke);
  s.AddCall(5, kGetAppStartArg, {Value::String(Patterned(70001, 2))}, [](CallWriter& w) {
    const std::string t = Patterned(70001, 2);
    std::memcpy(w.BeginString(MaxPageTextBytes(t.size())), t.data(), t.size());
    w.EndString(t.size());
  });
  Message invoke_result;
  invoke_result.kind = Kind::kInvokeResult;
  invoke_result.id = 9;
  invoke_result.status = InvokeStatus::kScriptError;
  invoke_result.ok = false;
  invoke_result.text = "boom";
  s.Add(invoke_result);
  Message failed;
  failed.kind = Kind::kResult;
  failed.id = 4;
  failed.ok = false;
  failed.text = "handler failed";
  s.Add(failed);
  Message ended;
  ended.kind = Kind::kRunEnded;
  s.Add(ended);
  for (uint32_t id = 10; id < 40; ++id)  // small ones back to back
    s.AddCall(id, kGetLoginServerState, {Value::Number(int32_t(id)), Value::Bool(id % 2)}, [id](CallWriter& w) {
      w.Number(int32_t(id));
      w.Bool(id % 2);
    });
  s.Add(ended);
  return s;
}

// A large text is sent behind a head framed without it: head and text must
// be the frame the whole message encodes to, and cut back to it.
TEST(ChannelStream, HeadsFramedWithoutTheirTextAreTheWholeMessagesFrames) {
  // 70000 is more than 16 bits can hold, so a length cut to 65535 or less would show here; 0
  // covers a head with nothing behind it.
  for (size_t size : {size_t(0), size_t(1), size_t(70000)}) {
    const std::string text(size, 't');
    Message result;
    result.kind = Kind::kResult;
    result.id = 7;
    result.value = Value::String(text);
    Message done;
    done.kind = Kind::kInvokeResult;
    done.id = 9;
    done.status = InvokeStatus::kScriptError;
    done.ok = false;
    done.text = text;
    std::string head, whole;
    // The returned length counts the text although head does not contain it: it must equal what
    // EncodedLength gives for the message with its text.
    EXPECT_EQ(EncodeStringResultHead(7, size, &head), EncodedLength(result)) << size;
    Encode(result, &whole);
    EXPECT_EQ(head + text, whole) << "result of " << size;
    // Encoding appends to the string, so both are emptied before the second message. This also
    // leaves whole with just the invoke result for the decoder below.
    head.clear();
    whole.clear();
    EXPECT_EQ(EncodeInvokeResultHead(9, InvokeStatus::kScriptError, size, &head), EncodedLength(done)) << size;
    Encode(done, &whole);
    EXPECT_EQ(head + text, whole) << "invoke result of " << size;
    Decoder d;
    d.Feed(whole.data(), whole.size());
    Message back;
    ASSERT_TRUE(d.Next(&back));
    EXPECT_TRUE(back.kind == Kind::kInvokeResult && back.status == InvokeStatus::kScriptError && back.text == text);
  }
}

TEST(ChannelStream, MixedLargeAndSmallMessagesComeOutWholeAndInOrderWhateverTheChunks) {
  const Stream s = MixedStream();
  // Five calls written one by one and thirty from the loop.
  ASSERT_EQ(s.calls_checked, 35u);
  const size_t total = s.wire.size();
  for (bool through_room : {true, false}) {
    // Chunks of 1 and 3 bytes split even the four-byte length at the front of a frame. The next
    // three lie just off a power of two, so chunk edges fall at shifting places within the frames.
    // The last hands over the whole stream at once.
    for (size_t chunk : {size_t(1), size_t(3), size_t(4093), size_t(65537), (size_t(1) << 20) + 1, total}) {
      SCOPED_TRACE((through_room ? "Room/Wrote, chunk " : "Feed, chunk ") + std::to_string(chunk));
      Decoder d;
      // Here at counts the bytes handed over and got the messages received, which makes got the
      // index of the next one expected.
      size_t at = 0, got = 0;
      Message m;
      while (at < total) {
        size_t n = std::min(chunk, total - at);
        if (through_room) {
          size_t space = 0;
          char* room = d.Room(&space);
          // With no space at all n would become 0 and the loop would never advance.
          ASSERT_GE(space, 1u);
          // Once its length is in, the rest of the message fits in one read.
          const size_t start = got == 0 ? 0 : s.ends[got - 1];
          if (got < s.ends.size() && at >= start + 4) {
            ASSERT_GE(space, s.ends[got] - at) << "message " << got;
          }
          // The decoder may offer less than a chunk, so a step can be shorter than asked for; at
          // moves on by what was really copied.
          n = std::min(n, space);
          std::memcpy(room, s.wire.data() + at, n);
          d.Wrote(n);
        } else {
          d.Feed(s.wire.data() + at, n);
        }
        at += n;
        // One chunk can complete many messages: when the whole stream goes in at once, all of them
        // come out of this loop.
        while (d.Next(&m)) {
          ASSERT_LT(got, s.messages.size()) << "a message more than was sent";
          ASSERT_LE(s.ends[got], at) << "message " << got << " before its bytes";
          ASSERT_TRUE(SameMessage(m, s.messages[got]))
              << "message " << got << "\ngot  " << Describe(m) << "\nwant " << Describe(s.messages[got]);
          ++got;
        }
        ASSERT_EQ(d.error(), "");
        // Either everything has arrived or the next frame ends beyond the bytes given so far. The
        // first half also keeps ends[got] from being read past its last entry.
        ASSERT_TRUE(got == s.messages.size() || s.ends[got] > at) << "message " << got << " complete but held back";
      }
      EXPECT_EQ(got, s.messages.size());
      EXPECT_TRUE(d.empty());
      d.Trim();  // as at the end of a script run
      // Room is asked once more just to see how much buffer is left after Trim. The invoke of more
      // than 5 MiB went through this decoder, so its size must not linger.
      size_t space = 0;
      d.Room(&space);
      EXPECT_LE(space, kKeptBufferBytes) << "a buffer beyond the kept size stayed after its run";
    }
  }
}

}  // namespace
}  // namespace bridge
