// The Windows console (sys/win32/console) on pipes, files and the NUL device, and its key
// decoding from a console's key events. What only a console shows (key mode, echo, the width,
// colours drawn through the console API) is for the end-to-end tests in a pseudo-terminal
// under Wine, where Wine gives the program a console.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "lib/error.hpp"
#include "sys/win32/console.hpp"
#include "temp_dir.hpp"

namespace tidewell::console {
namespace {

using ::testing::Optional;

// An anonymous pipe, both ends closed with it.
struct Pipe {
  Pipe() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0)); }
  ~Pipe() {
    close_write();
    if (read) CloseHandle(read);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void put(std::string_view bytes) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(write, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ASSERT_EQ(n, bytes.size());
  }
  // What the pipe holds now (the writing end closed first).
  std::string drain() {
    close_write();
    std::string out;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
  }
  void close_write() {
    if (write) CloseHandle(write);
    write = nullptr;
  }

  HANDLE read = nullptr, write = nullptr;
};

TEST(Win32ConsoleOnPipes, WritesEachStreamByteForByteAndIsNoTerminal) {
  Pipe in, out, err;
  Win32Console console(in.read, out.write, err.write);
  // UTF-8 and terminal sequences reach a pipe as they were written: nothing is translated.
  console.write(Stream::Output, "Bericht f\xC3\xBCr Z\xC3\xBCrich\n");
  console.write(Stream::Error, "\r\x1b[2K\x1b[1;33m?\x1b[0m \xE2\x80\xBA ");
  console.write(Stream::Input, "never written");
  EXPECT_FALSE(console.is_terminal(Stream::Input));
  EXPECT_FALSE(console.is_terminal(Stream::Output));
  EXPECT_FALSE(console.is_terminal(Stream::Error));
  EXPECT_EQ(console.columns(), std::nullopt);
  EXPECT_THROW(console.enter_key_mode(Cursor::Shown), Error);
  EXPECT_EQ(out.drain(), "Bericht f\xC3\xBCr Z\xC3\xBCrich\n");
  EXPECT_EQ(err.drain(), "\r\x1b[2K\x1b[1;33m?\x1b[0m \xE2\x80\xBA ");
}

// _isatty() says yes for NUL; a console is what GetConsoleMode accepts.
TEST(Win32ConsoleOnPipes, TheNulDeviceIsNoTerminal) {
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  {
    Win32Console console(nul, nul, nul);
    EXPECT_FALSE(console.is_terminal(Stream::Input));
    EXPECT_FALSE(console.is_terminal(Stream::Error));
    console.write(Stream::Output, "lost");
  }
  CloseHandle(nul);
}

TEST(Win32ConsoleLineWait, EndsAtTheLineAndTakesNothingAfterIt) {
  Pipe in, out, err;
  Win32Console console(in.read, out.write, err.write);
  in.put("q\nwhat comes next");
  EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::Line);
  EXPECT_EQ(in.drain(), "what comes next");
}

TEST(Win32ConsoleLineWait, EndsAtTheEndOfTheInput) {
  Pipe in, out, err;
  Win32Console console(in.read, out.write, err.write);
  auto wait = console.line_wait();
  auto ended = std::async(std::launch::async, [&] { return wait->wait(); });
  in.put("no line end");
  in.close_write();
  EXPECT_EQ(ended.get(), LineWait::Ended::InputEnded);
  // And every wait after it ends at once.
  EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::InputEnded);
}

TEST(Win32ConsoleLineWait, OnAFile) {
  testing::TempDir dir;
  std::filesystem::path file = dir.path() / "input.txt";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(handle, "first\nsecond", 12, &n, nullptr));
  SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
  {
    Pipe out;
    Win32Console console(handle, out.write, out.write);
    EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::Line);        // "first\n"
    EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::InputEnded);  // "second", no '\n'
    EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::InputEnded);
  }
  CloseHandle(handle);
}

// A read of a pipe cannot be called off: the wait returns, its reader stays behind, and the
// line it reads afterwards is kept for the next wait.
TEST(Win32ConsoleLineWait, CancelledWhileWaitingAndTheNextWaitGetsTheLine) {
  Pipe in, out, err;
  Win32Console console(in.read, out.write, err.write);
  auto first = console.line_wait();
  auto ended = std::async(std::launch::async, [&] { return first->wait(); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  first->cancel();
  EXPECT_EQ(ended.get(), LineWait::Ended::Cancelled);

  // Whether the line arrives while the reader is still waiting or already has it, it is the
  // next wait's.
  in.put("q\nrest");
  EXPECT_EQ(console.line_wait()->wait(), LineWait::Ended::Line);
  EXPECT_EQ(in.drain(), "rest");
}

TEST(Win32ConsoleLineWait, CancelledBeforeItWaits) {
  Pipe in, out, err;
  Win32Console console(in.read, out.write, err.write);
  auto wait = console.line_wait();
  wait->cancel();
  EXPECT_EQ(wait->wait(), LineWait::Ended::Cancelled);
  in.put("q\n");
  EXPECT_EQ(in.drain(), "q\n");  // nothing was read
}

// ---------------------------------------------------------------------------------------------
// Keys from key events, as the POSIX console makes them from a terminal's bytes.

struct KeyCase {
  const char* name;
  KeyPress press;
  Key key;
};

constexpr bool kCtrl = true;

KeyPress down(WORD vk, char16_t ch = 0, bool ctrl = false, bool shift = false) {
  return KeyPress{true, vk, ch, ctrl, false, shift};
}

TEST(Win32KeyDecoder, MapsKeysAsThePosixConsoleMapsTerminalBytes) {
  const KeyCase cases[] = {
      {"Up", down(VK_UP), {KeyKind::Up}},
      {"Down", down(VK_DOWN), {KeyKind::Down}},
      {"Left", down(VK_LEFT), {KeyKind::Left}},
      {"Right", down(VK_RIGHT), {KeyKind::Right}},
      {"Home", down(VK_HOME), {KeyKind::Home}},
      {"End", down(VK_END), {KeyKind::End}},
      {"Delete", down(VK_DELETE), {KeyKind::Delete}},
      {"Enter", down(VK_RETURN, '\r'), {KeyKind::Enter}},
      {"Tab", down(VK_TAB, '\t'), {KeyKind::Tab}},
      {"Shift-Tab", down(VK_TAB, '\t', false, true), {KeyKind::BackTab}},
      {"Backspace", down(VK_BACK, 0x08), {KeyKind::Backspace}},
      {"Escape", down(VK_ESCAPE, 0x1b), {KeyKind::Escape}},
      {"Escape without its character", down(VK_ESCAPE), {KeyKind::Escape}},
      {"Ctrl-C", down('C', 0x03, kCtrl), {KeyKind::Interrupt}},
      {"Ctrl-D", down('D', 0x04, kCtrl), {KeyKind::EndOfInput}},
      {"Ctrl-Z", down('Z', 0x1a, kCtrl), {KeyKind::EndOfInput}},
      {"Ctrl-U", down('U', 0x15, kCtrl), {KeyKind::KillLine}},
      {"Ctrl-A", down('A', 0x01, kCtrl), {KeyKind::Home}},
      {"Ctrl-E", down('E', 0x05, kCtrl), {KeyKind::End}},
      {"Ctrl-B", down('B', 0x02, kCtrl), {KeyKind::Left}},
      {"Ctrl-F", down('F', 0x06, kCtrl), {KeyKind::Right}},
      {"Ctrl-H", down('H', 0x08, kCtrl), {KeyKind::Backspace}},
      {"Ctrl-J", down('J', '\n', kCtrl), {KeyKind::Enter}},
      {"Ctrl-C given without its character", down('C', 0, kCtrl), {KeyKind::Interrupt}},
      {"Ctrl-G", down('G', 0x07, kCtrl), {KeyKind::Other}},
      {"a letter", down('A', 'a'), {KeyKind::Char, "a"}},
      {"a capital", down('A', 'A', false, true), {KeyKind::Char, "A"}},
      {"a space", down(VK_SPACE, ' '), {KeyKind::Char, " "}},
      {"a letter with a diaeresis", down(0xBA, u'\u00fc'), {KeyKind::Char, "\xC3\xBC"}},
      {"a character made with AltGr (Ctrl and Alt)", KeyPress{true, 'Q', '@', true, true, false}, {KeyKind::Char, "@"}},
      {"a C1 control", down(0, 0x85), {KeyKind::Other}},
      {"a function key", down(VK_F5), {KeyKind::Other}},
      {"Insert", down(VK_INSERT), {KeyKind::Other}},
  };
  for (const KeyCase& c : cases) {
    KeyDecoder decoder;
    EXPECT_THAT(decoder.decode(c.press), Optional(c.key)) << c.name;
  }
}

TEST(Win32KeyDecoder, GivesNoKeyForReleasesAndModifiersAlone) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.decode(KeyPress{false, 'A', 'a', false, false, false}), std::nullopt);
  EXPECT_EQ(decoder.decode(down(VK_SHIFT, 0, false, true)), std::nullopt);
  EXPECT_EQ(decoder.decode(down(VK_CONTROL, 0, kCtrl)), std::nullopt);
  EXPECT_EQ(decoder.decode(down(VK_MENU)), std::nullopt);
  // A character typed as Alt and digits on the keypad comes with Alt's release.
  EXPECT_THAT(decoder.decode(KeyPress{false, VK_MENU, u'\u00e9', false, false, false}),
              Optional(Key{KeyKind::Char, "\xC3\xA9"}));
}

TEST(Win32KeyDecoder, JoinsSurrogatePairs) {
  KeyDecoder decoder;
  // U+1F600 as two events, as the console gives a character beyond the first plane.
  EXPECT_EQ(decoder.decode(down(0, 0xD83D)), std::nullopt);
  EXPECT_THAT(decoder.decode(down(0, 0xDE00)), Optional(Key{KeyKind::Char, "\xF0\x9F\x98\x80"}));
  // A second half alone is no character; a first half followed by another key is dropped.
  EXPECT_THAT(decoder.decode(down(0, 0xDE00)), Optional(Key{KeyKind::Other}));
  EXPECT_EQ(decoder.decode(down(0, 0xD83D)), std::nullopt);
  EXPECT_THAT(decoder.decode(down('A', 'a')), Optional(Key{KeyKind::Char, "a"}));
  EXPECT_THAT(decoder.decode(down(0, 0xDE00)), Optional(Key{KeyKind::Other}));
}

}  // namespace
}  // namespace tidewell::console
