// The operators' protocol document (sdk/LOGIN_PROTOCOL.md) against the real
// framing: every length field, frame, refused frame and limit in its tables is
// read from the document and checked here byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/login_message.h"
#include "net/tcp_client.h"

namespace net {
namespace {

using Bytes = std::vector<uint8_t>;

// This is larger than the stream's limit, so in these tests the frame size, not the text buffer,
// bounds a text.
constexpr int32_t kTextBuffer = 0x100000;  // the main window's login text buffer

struct Row {
  std::string header;              // the table's header cells, joined by "|"
  std::vector<std::string> cells;  // without their backticks
  // Counted from 1 in the document; the tests put it in their trace so that a failure names the
  // row.
  int line;
};

// A string of blanks only has no first character to find and gives an empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  const size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Starts after the leading pipe and stores a cell only when its closing pipe is reached, so a last
// cell without one is dropped. "| `08 01` | x |" gives {"08 01", "x"}. A pipe inside backticks
// still splits the cell.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      cell = Trim(cell);
      if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// Every body row of every table of the document, with its table's header.
std::vector<Row> Tables() {
  std::ifstream in(ZL_SOURCE_DIR "/sdk/LOGIN_PROTOCOL.md");
  EXPECT_TRUE(in) << "no sdk/LOGIN_PROTOCOL.md";
  std::vector<Row> rows;
  std::string header;
  bool in_table = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // A line that does not begin with a pipe ends the table, so the next line that does is taken
    // as a new header. Two tables therefore need a line between them.
    if (line.empty() || line[0] != '|') {
      in_table = false;
      continue;
    }
    std::vector<std::string> cells = Cells(line);
    if (!in_table) {
      in_table = true;
      header.clear();
      for (const std::string& c : cells) header += (header.empty() ? "" : "|") + c;
      continue;
    }
    // Skips the rule under the header, known by dashes in its first cell; a body row whose first
    // cell holds "---" would be skipped as well.
    if (!cells.empty() && cells[0].find("---") != std::string::npos) continue;
    rows.push_back({header, cells, number});
  }
  return rows;
}

// The header must match exactly. A reworded one gives no rows and a loop over them would pass
// without checking anything, which is why the tests also require a minimum number of rows or a
// value from each.
std::vector<Row> TableWith(const std::string& header) {
  std::vector<Row> out;
  for (const Row& r : Tables())
    if (r.header == header) out.push_back(r);
  return out;
}

// Bytes are separated by white space, two digits each: "08 FF" gives {0x08, 0xFF}. std::stoul
// throws on a word that does not start as a hex number.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  for (std::string byte; in >> byte;) {
    EXPECT_EQ(byte.size(), 2u) << text;
    out.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
  }
  return out;
}

// The numbers of a cell, thousands separators and all: "524,283 bytes of
// body, a text of 524,278 bytes" -> {524283, 524278}.
std::vector<int64_t> Numbers(const std::string& cell) {
  std::vector<int64_t> numbers;
  std::string digits;
  // The added space ends a number that stands last in the cell. A comma after digits is passed
  // over, so "1,024" is one number, and so would "1,2" be: 12.
  for (char c : cell + " ") {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != ',' || digits.empty()) {
      if (!digits.empty()) numbers.push_back(std::stoll(digits));
      digits.clear();
    }
  }
  return numbers;
}

// Takes the last number so that a cell may name a size in another unit first: "1 KiB (1,024)"
// gives 1024. The -1 keeps back() off an empty vector.
int64_t LastNumber(const std::string& cell) {
  const std::vector<int64_t> numbers = Numbers(cell);
  EXPECT_FALSE(numbers.empty()) << cell;
  return numbers.empty() ? -1 : numbers.back();
}

// A call of the examples: Name(-1, "text") with \" and \\ escapes.
struct Call {
  std::string name;
  int32_t type = 0;
  std::string text;
};

Call ParseCall(const std::string& cell) {
  Call call;
  const size_t open = cell.find('(');
  call.name = cell.substr(0, open);
  size_t i = open + 1;
  // Without a leading number the text starts at once and the type stays 0.
  if (cell[i] != '"') {
    const size_t comma = cell.find(',', i);
    call.type = std::stoi(cell.substr(i, comma - i));
    i = cell.find('"', comma);
  }
  // A backslash is dropped and the character after it taken as it is, so \" adds a quote instead
  // of ending the text. The loop stops on the closing quote, and only the parenthesis may follow
  // it.
  for (++i; i < cell.size() && cell[i] != '"'; ++i) {
    if (cell[i] == '\\') ++i;
    call.text += cell[i];
  }
  EXPECT_EQ(cell.substr(i), "\")") << cell;
  return call;
}

// The launcher's receiving end: frames delivered as the main window does.
struct Receiver : NetworkConnection {
  explicit Receiver(ReceivePhase receive_phase) : phase(receive_phase) {
    stream = &s;
    s.owner = this;
  }
  // Counts the stream's own failures; OnMessage adds refused messages to the same counter, so a
  // test need not know which layer refused a frame.
  void CloseConnection() override { ++closes; }
  void OnMessage() override {
    const std::optional<ServerMessage> m = ReadLoginMessageInPlace(s, &phase, kTextBuffer);
    if (!m) {
      ++closes;  // the main window ends the connection
      return;
    }
    if (m->profile)
      calls.push_back("OnLoginProfile(" + std::string(m->text) + ")");
    else
      calls.push_back("OnLoginMessage(" + std::to_string(m->type) + "," + std::string(m->text) + ")");
  }
  // Writes at offset 0 over anything held, so each Receiver takes a single call. The buffer must
  // grow before the copy, and the assertion stops the copy if the limit kept it too small.
  void Receive(const Bytes& bytes) {
    if (int64_t(bytes.size()) > s.receiveCapacity) s.GrowReceiveBuffer(int32_t(bytes.size()));
    ASSERT_LE(int64_t(bytes.size()), s.receiveCapacity);
    std::memcpy(s.receiveBuffer.get(), bytes.data(), bytes.size());
    s.receiveLength = int32_t(bytes.size());
    s.OnReceived();
  }
  BinaryStream s{TcpClient::kStreamInitialSize, TcpClient::kStreamLimit};
  ReceivePhase phase;
  std::vector<std::string> calls;
  int closes = 0;
};

// The launcher's sending end.
struct Sender : NetworkConnection {
  Sender() {
    stream = &s;
    s.owner = this;
  }
  void CloseConnection() override { ++closes; }
  void OnMessage() override {}
  Bytes Committed() const { return Bytes(s.sendBuffer.get(), s.sendBuffer.get() + s.sendLength); }
  BinaryStream s{TcpClient::kStreamInitialSize, TcpClient::kStreamLimit};
  int closes = 0;
};

// Checks both directions: encoding the length must give the documented bytes, and decoding those
// must use every byte and return the same length.
TEST(LoginProtocolDocument, LengthFields) {
  const std::vector<Row> rows = TableWith("Body length|Length field");
  EXPECT_GE(rows.size(), 10u);
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    ASSERT_EQ(row.cells.size(), 2u);
    const uint32_t length = uint32_t(LastNumber(row.cells[0]));
    const Bytes field = Hex(row.cells[1]);
    uint8_t out[4];
    const uint32_t n = EncodeLength(length, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), field);
    uint32_t decoded = 0;
    EXPECT_EQ(DecodeLength(field.data(), uint32_t(field.size()), &decoded), field.size());
    EXPECT_EQ(decoded, length);
  }
}

TEST(LoginProtocolDocument, ExampleFrames) {
  const std::vector<Row> rows = TableWith("Direction|Call|Frame");
  std::map<std::string, int> seen;
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    ASSERT_EQ(row.cells.size(), 3u);
    const Call call = ParseCall(row.cells[1]);
    const Bytes frame = Hex(row.cells[2]);
    ++seen[call.name];
    if (call.name == "RequestLoginMsg") {
      EXPECT_EQ(row.cells[0], "launcher → server");
      Sender sender;
      WriteLoginMessage(sender.s, call.type, call.text.c_str());
      EXPECT_EQ(sender.Committed(), frame);
      EXPECT_EQ(sender.closes, 0);
    } else {
      const bool profile = call.name == "OnLoginProfile";
      EXPECT_EQ(row.cells[0], profile ? "server → launcher, first" : "server → launcher");
      Receiver receiver(profile ? ReceivePhase::kProfile : ReceivePhase::kMessages);
      receiver.Receive(frame);
      // The expected string has no separate type: for a typed message it is part of the quoted
      // text, as in OnLoginMessage("7,ok").
      EXPECT_EQ(receiver.calls, std::vector<std::string>{call.name + "(" + call.text + ")"});
      EXPECT_EQ(receiver.closes, 0);
    }
  }
  EXPECT_GE(seen["RequestLoginMsg"], 4);
  EXPECT_GE(seen["OnLoginProfile"], 3);
  EXPECT_GE(seen["OnLoginMessage"], 5);
  // The lookups above add any name that was absent, so a size of 3 means that no other name, such
  // as a misspelled one, occurs in the table.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(LoginProtocolDocument, RefusedFramesEndTheConnection) {
  const std::vector<Row> rows = TableWith("Received after the profile|Frame");
  EXPECT_GE(rows.size(), 4u);
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    ASSERT_EQ(row.cells.size(), 2u);
    // Starting past the profile makes the first frame be read with a type byte, as the table's
    // header says.
    Receiver receiver(ReceivePhase::kMessages);
    receiver.Receive(Hex(row.cells[1]));
    EXPECT_EQ(receiver.closes, 1);
    EXPECT_TRUE(receiver.calls.empty());
  }
}

TEST(LoginProtocolDocument, Limits) {
  std::map<std::string, std::string> limit;
  // Keyed by the first cell. Looking up a row the document lacks gives an empty string, which
  // LastNumber reports as a failure.
  for (const Row& row : TableWith("What|Largest|Beyond it")) limit[row.cells[0]] = row.cells[1];
  const int64_t frame = LastNumber(limit["one frame from the server, length field included"]);
  const int64_t body = LastNumber(limit["its body"]);
  EXPECT_EQ(frame, TcpClient::kStreamLimit);
  uint8_t field[4];
  // Also fills `field` with the length bytes that begin the largest frame below.
  EXPECT_EQ(body + EncodeLength(uint32_t(body), field, 4), frame);
  EXPECT_EQ(LastNumber(limit["the text of the profile"]), body - 4);
  EXPECT_EQ(LastNumber(limit["the text of a later message"]), body - 5);

  // The largest frame is received whole and its text delivered.
  Bytes largest = {field[0], field[1], field[2], 7};
  // Takes off the type byte and the four length bytes; the loop then writes the result low byte
  // first, and the resize supplies the text itself.
  const uint32_t text = uint32_t(body - 5);
  for (int i = 0; i < 4; ++i) largest.push_back(uint8_t(text >> (8 * i)));
  largest.resize(size_t(frame), 'x');
  Receiver receiver(ReceivePhase::kMessages);
  receiver.Receive(largest);
  ASSERT_EQ(receiver.calls.size(), 1u);
  EXPECT_EQ(receiver.calls[0].size(), std::string("OnLoginMessage(7,)").size() + text);

  // The largest message the page can send, and one byte more.
  const std::vector<int64_t> out = Numbers(limit["one message from the page, when nothing else waits to be sent"]);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], out[1] + 5);  // body and text
  const size_t largest_text = size_t(out[1]);
  // The second size is one byte over: the connection must be ended once and nothing left
  // committed. The size that fits occupies three length bytes, the type, four bytes of text length
  // and the text.
  for (const size_t size : {largest_text, largest_text + 1}) {
    Sender sender;
    WriteLoginMessage(sender.s, 2, std::string(size, 'y').c_str());
    const bool fits = size == largest_text;
    EXPECT_EQ(sender.closes, fits ? 0 : 1) << size;
    EXPECT_EQ(sender.s.sendLength, fits ? int32_t(3 + 5 + size) : 0) << size;
  }
}

}  // namespace
}  // namespace net
