// The zip writers a user may pick, run during the test on one small tree
// (non-ASCII names, empty files and folders, text and random data): what
// the extractor makes of each archive must be, byte for byte, the tree that
// Info-ZIP unzip and Python's zipfile make of it, and the tree packed where
// the writer keeps it as it is; an item in a method neither the extractor
// reads fails with its reason. A writer is one line of the table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "transfer/zip_extractor.h"

namespace {

namespace fs = std::filesystem;

// Whom to compare with: bits.
enum Peer { kUnzip = 1, kPython = 2, kSource = 4, kAll = kUnzip | kPython | kSource };

struct Writer {
  const char* name;
  const char* tool;  // what must be on PATH
  // Run in the tree's folder; $ARCHIVE is the archive to make.
  const char* command;
  int peers;
  // For an archive the extractor must refuse: what its reason says.
  const char* refused = nullptr;
};

// Writes a tree with Go's archive/zip: folders as "dir/", files deflated with
// data descriptors, as a Go program makes them.
constexpr char kGoWriter[] = R"(package main

import (
	"archive/zip"
	"io/fs"
	"os"
	"path/filepath"
)

func main() {
	f, err := os.Create(os.Args[1])
	if err != nil {
		os.Exit(1)
	}
	w := zip.NewWriter(f)
	err = filepath.WalkDir(".", func(p string, d fs.DirEntry, err error) error {
		if err != nil || p == "." {
			return err
		}
		if d.IsDir() {
			_, err := w.Create(p + "/")
			return err
		}
		out, err := w.Create(p)
		if err != nil {
			return err
		}
		data, err := os.ReadFile(p)
		if err != nil {
			return err
		}
		_, err = out.Write(data)
		return err
	})
	if err != nil || w.Close() != nil || f.Close() != nil {
		os.Exit(1)
	}
}
)";

#define PY "python3 '" ZL_ZIP_TEST_DIR "/zipfile_tool.py' "
#define SEVEN(method) "7zz a -bd -bso0 -tzip -mm=" method " \"$ARCHIVE\" ."
#define PERL_ZIP "perl -MArchive::Zip=:ERROR_CODES -e '$z = Archive::Zip->new; $z->addTree(\".\", \"\"); "

const Writer kWriters[] = {
    {"Info-ZIP zip", "zip", "zip -q -r \"$ARCHIVE\" .", kAll},
    {"Info-ZIP zip, stored", "zip", "zip -q -r -0 \"$ARCHIVE\" .", kAll},
    {"Info-ZIP zip, zip64", "zip", "zip -q -r -fz \"$ARCHIVE\" .", kAll},
    {"Info-ZIP zip, to a pipe", "zip", "zip -q -r - . | cat > \"$ARCHIVE\"", kAll},
    {"Info-ZIP zip, from stdin to a pipe", "zip", "cat sub/seq.txt | zip -q - - | cat > \"$ARCHIVE\"", kUnzip | kPython},
    {"Info-ZIP zip, from stdin", "zip", "zip -q \"$ARCHIVE\" - < sub/seq.txt", kUnzip | kPython},
    {"Info-ZIP zip, bzip2", "zip", "zip -q -r -Z bzip2 \"$ARCHIVE\" .", kAll},
    {"Info-ZIP zip, ZipCrypto", "zip", "zip -q -r -P secret \"$ARCHIVE\" .", 0, "encrypted"},
    {"7-Zip, stored", "7zz", SEVEN("Copy"), kAll},
    {"7-Zip, deflated", "7zz", SEVEN("Deflate"), kAll},
    {"7-Zip, deflated, ultra", "7zz", SEVEN("Deflate") " -mx=9", kAll},
    {"7-Zip, Deflate64", "7zz", SEVEN("Deflate64"), kUnzip | kSource},
    {"7-Zip, bzip2", "7zz", SEVEN("BZip2"), kAll},
    {"7-Zip, LZMA", "7zz", SEVEN("LZMA"), kPython | kSource},
    {"7-Zip, xz", "7zz", SEVEN("XZ"), kSource},
    {"7-Zip, PPMd", "7zz", SEVEN("PPMd"), 0, "compression method 98 (PPMd) is not supported"},
    {"7-Zip, AES-256", "7zz", SEVEN("Deflate") " -psecret -mem=AES256", 0, "encrypted"},
    {"7-Zip, ZipCrypto", "7zz", SEVEN("Deflate") " -psecret", 0, "encrypted"},
    {"bsdtar", "bsdtar", "bsdtar --format=zip -cf \"$ARCHIVE\" *", kAll},
    {"bsdtar, stored", "bsdtar", "bsdtar --format=zip --options zip:compression=store -cf \"$ARCHIVE\" *", kAll},
    {"bsdtar, to a pipe", "bsdtar", "bsdtar --format=zip -cf - * | cat > \"$ARCHIVE\"", kAll},
    // unzip reads the names of a FAT host as CP437 even under the UTF-8 flag.
    {"OpenJDK jar", "jar", "jar cfM \"$ARCHIVE\" *", kPython | kSource},
    {"OpenJDK jar, stored", "jar", "jar cfM0 \"$ARCHIVE\" *", kPython | kSource},
    {"Go archive/zip", "go", "go run \"$GO_WRITER\" \"$ARCHIVE\"", kPython | kSource},  // FAT host, as jar
    {"Perl Archive::Zip", "perl", PERL_ZIP "exit($z->writeToFileNamed($ENV{ARCHIVE}) != AZ_OK)'", kAll},
    {"Perl Archive::Zip, to a pipe", "perl",
     PERL_ZIP "exit($z->writeToFileHandle(\\*STDOUT, 0) != AZ_OK)' | cat > \"$ARCHIVE\"", kAll},
    {"Python zipfile", "python3", PY "write \"$ARCHIVE\"", kAll},
    {"Python zipfile, streaming", "python3", PY "write - | cat > \"$ARCHIVE\"", kAll},
    {"Python zipfile, bzip2", "python3", PY "write \"$ARCHIVE\" bzip2", kAll},
    {"Python zipfile, LZMA, streaming", "python3", PY "write - lzma | cat > \"$ARCHIVE\"", kPython | kSource},
    {"zstd items", "zstd", PY "raw 93 \"$ARCHIVE\"", kSource},
    {"xz items", "xz", PY "raw 95 \"$ARCHIVE\"", kSource},
};

class ZipWriters : public ::testing::Test {
 protected:
  static bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  static bool Have(const std::string& tool) { return Sh("command -v '" + tool + "' >/dev/null 2>&1"); }

  void SetUp() override {
    src_ = root_ + "/src";
    // Text that every method shrinks (7-Zip stores what does not shrink),
    // random bytes, empty files and folders, names in and out of ASCII.
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of the update\n";
    std::string noise(70000, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : noise) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = char(x);
    }
    Put("a.txt", "hello\n");
    Put("empty.txt", "");
    Put("sub/seq.txt", text);
    Put("sub/deep/noise.bin", noise);
    Put("sub/grüße.txt", "Grüße aus Köln\n");
    Put("données/été/ß.bin", noise.substr(0, 999) + text.substr(0, 20001));
    Put("日本/空.txt", "");
    fs::create_directories(src_ + "/empty_dir");
    fs::create_directories(src_ + "/sub/empty ünder");
    std::ofstream(root_ + "/writer.go") << kGoWriter;
  }
  void Put(const std::string& rel, const std::string& data) {
    fs::path p = fs::path(src_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

  // Every entry below `dir`: "d" for a folder, "f" and the bytes for a file.
  static std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      std::string rel = fs::relative(e.path(), dir).string();
      if (e.is_symlink()) {
        out[rel] = "link";
      } else if (e.is_directory()) {
        out[rel] = "d";
      } else {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        out[rel] = "f" + ss.str();
      }
    }
    return out;
  }
  static std::string Diff(const std::map<std::string, std::string>& want,
                          const std::map<std::string, std::string>& got) {
    std::string d;
    for (auto& [name, v] : want) {
      auto it = got.find(name);
      if (it == got.end()) d += "  missing " + name + "\n";
      else if (it->second != v) d += "  differs " + name + "\n";
    }
    for (auto& [name, v] : got)
      if (!want.count(name)) d += "  extra " + name + "\n";
    return d;
  }

  test_support::TempDir temp_{"zip_writers_test"};
  const std::string root_ = temp_.path();
  std::string src_;
};

TEST_F(ZipWriters, EveryWriterGivesTheTreeItsPeersGive) {
  // The names hold UTF-8 bytes: the peers must not translate them.
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("GOCACHE", (root_ + "/go-cache").c_str(), 1);
  setenv("GOPATH", (root_ + "/go").c_str(), 1);
  setenv("GO_WRITER", (root_ + "/writer.go").c_str(), 1);
  setenv("GO111MODULE", "off", 1);
  const std::map<std::string, std::string> source = Tree(src_);
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(Have(w.tool)) << w.tool << " is missing: scripts/install-deps.sh installs it";
    const std::string zip = root_ + "/a.zip", ours = root_ + "/ours", peer = root_ + "/peer";
    fs::remove(zip);
    fs::remove_all(ours);
    setenv("ARCHIVE", zip.c_str(), 1);
    if (!Sh("cd '" + src_ + "' && " + w.command)) {
      ADD_FAILURE() << "the writer failed: " << w.command;
      continue;
    }

    ZipExtractor e;
    platform::Status status = e.Extract(zip, ours);
    if (w.refused) {
      EXPECT_FALSE(status.ok());
      EXPECT_NE(status.message().find(w.refused), std::string::npos) << status.message();
      // Nothing of the refused item is left behind.
      for (auto& [name, v] : Tree(ours)) EXPECT_NE(fs::path(name).filename().string()[0], '.') << name;
      continue;
    }
    if (!status.ok()) {
      ADD_FAILURE() << status.message();
      continue;
    }
    std::map<std::string, std::string> got = Tree(ours);
    if (w.peers & kSource) {
      EXPECT_EQ(Diff(source, got), "") << "beside the packed tree";
    }
    struct {
      int bit;
      const char* what;
      std::string command;
    } peers[] = {
        {kUnzip, "unzip", "unzip -qq -o '" + zip + "' -d '" + peer + "'"},
        {kPython, "zipfile", PY "extract '" + zip + "' '" + peer + "'"},
    };
    for (auto& p : peers) {
      if (!(w.peers & p.bit)) continue;
      fs::remove_all(peer);
      if (!Sh(p.command)) {
        ADD_FAILURE() << p.command << " failed";
        continue;
      }
      EXPECT_EQ(Diff(Tree(peer), got), "") << "beside " << p.what;
    }
  }
}

TEST_F(ZipWriters, Deflate64ReachesItsWholeWindowAndLongestMatches) {
  // Repeats 33 to 64 KiB back (distance codes 30 and 31), runs longer than
  // deflate's 258 (length code 285 and its 16 bits), in items far longer
  // than one read of the archive, each method level of 7-Zip.
  std::string block(65536, '\0'), run(3 << 20, 'z');
  uint64_t x = 0x2545F4914F6CDD1Dull;
  for (char& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = char(x);
  }
  const std::string dir = root_ + "/d64";
  auto put = [&](const std::string& name, const std::string& data) {
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
  };
  fs::create_directories(dir);
  put("far.bin", block.substr(0, 40000) + block.substr(0, 40000) + block + block + block.substr(7, 65529));
  put("run.bin", run + "end" + run.substr(0, 70000));
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i % 977) + (i % 13 ? " " : "\n");
  put("text.txt", text);
  for (const char* level : {"1", "5", "9"}) {
    SCOPED_TRACE(std::string("-mx=") + level);
    const std::string zip = root_ + "/d64.zip", ours = root_ + "/ours", peer = root_ + "/peer";
    fs::remove(zip);
    fs::remove_all(ours);
    fs::remove_all(peer);
    ASSERT_TRUE(Sh("cd '" + dir + "' && 7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=" + level + " '" + zip + "' ."));
    ASSERT_TRUE(Sh("unzip -qq -o '" + zip + "' -d '" + peer + "'"));
    ZipExtractor e;
    platform::Status status = e.Extract(zip, ours);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(Diff(Tree(peer), Tree(ours)), "");
    EXPECT_EQ(Diff(Tree(dir), Tree(ours)), "");
  }
}

}  // namespace
