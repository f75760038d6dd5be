// A scratch folder per test and a small key-name table standing in for SDL's,
// for the binding stores' tests.
#pragma once
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/model/input/input_names.h"

namespace bind_test {

// Supplies fake input-name lookups and a scratch folder, so that binding tests run without SDL.
// The two lookups between codes and names search one table, kNames, while button, axis and keycode
// names come from their own small rules. kFakeNames bundles all five functions, and the Files
// fixture installs that bundle before each test and removes it afterwards. A key missing from the
// table is unknown to the code under test, so new tests may need new entries.
struct Name {
  int32_t code;
  const char* name;
};
// SDL's names of the keys the stores' defaults and the tests use.
inline constexpr Name kNames[] = {
    {4, "A"},          {5, "B"},          {6, "C"},           {7, "D"},          {8, "E"},
    {12, "I"},         {13, "J"},         {14, "K"},          {15, "L"},         {16, "M"},
    {17, "N"},         {18, "O"},         {19, "P"},          {20, "Q"},         {21, "R"},
    {22, "S"},         {23, "T"},         {24, "U"},          {25, "V"},         {26, "W"},
    {27, "X"},         {28, "Y"},         {29, "Z"},          {40, "Return"},    {41, "Escape"},
    {42, "Backspace"}, {43, "Tab"},       {44, "Space"},      {49, "Backslash"}, {54, "Comma"},
    {56, "Slash"},     {79, "Right"},     {80, "Left"},       {81, "Down"},      {82, "Up"},
    {86, "Keypad -"},  {87, "Keypad +"},  {89, "Keypad 1"},   {90, "Keypad 2"},  {91, "Keypad 3"},
    {92, "Keypad 4"},  {93, "Keypad 5"},  {94, "Keypad 6"},   {95, "Keypad 7"},  {96, "Keypad 8"},
    {97, "Keypad 9"},  {98, "Keypad 0"},  {224, "Left Ctrl"}, {225, "Left Shift"}, {226, "Left Alt"},
    {228, "Right Ctrl"}, {229, "Right Shift"}, {230, "Right Alt"},
};

// An unknown code gives an empty string and not null, so callers can compare the result directly.
inline const char* fake_name(int32_t code) {
  for (const Name& n : kNames)
    if (n.code == code) return n.name;
  return "";
}

// Letter case is ignored, so "return" finds 40. Zero can mean "no such key" because no table entry
// uses it.
inline int32_t fake_code(const char* name) {
  for (const Name& n : kNames)
    if (strcasecmp(n.name, name) == 0) return n.code;
  return 0;
}

// Gamepad strings for buttons 0..14 and axes 0..5, none past them.
inline const char* fake_button(int32_t button) {
  static const char* const kButtons[] = {"a",          "b",          "x",           "y",
                                         "back",       "guide",      "start",       "leftstick",
                                         "rightstick", "leftshoulder", "rightshoulder", "dpup",
                                         "dpdown",     "dpleft",     "dpright"};
  return button >= 0 && button < 15 ? kButtons[button] : nullptr;
}

// Out of range gives an empty string here, while fake_button gives null, so code under test meets
// both forms of a missing name.
inline const char* fake_axis(int32_t axis) {
  static const char* const kAxes[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
  return axis >= 0 && axis < 6 ? kAxes[axis] : "";
}

// SDL's key names of letter keys, Return and Tab.
inline const char* fake_key(int32_t keycode) {
  // The returned pointer refers to this shared buffer, and the next letter overwrites it; copy the
  // text before asking again. For 'a', 97 - 32 = 65 gives "A". Being static, the second byte stays
  // zero and ends the string.
  static char letter[2];
  if (keycode >= 'a' && keycode <= 'z') {
    letter[0] = char(keycode - 32);
    return letter;
  }
  return keycode == 13 ? "Return" : keycode == 9 ? "Tab" : "";
}

inline const LauncherInputNames kFakeNames = {fake_name, fake_code, fake_button, fake_axis, fake_key};

class Files : public testing::Test {
 protected:
  void SetUp() override {
    launcher_input_names_install(&kFakeNames);
    // The process id keeps parallel test runs apart. Tests within one process share the path, so
    // the folder is emptied before each of them.
    dir_ = testing::TempDir() + "binds_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
  }
  void TearDown() override {
    launcher_input_names_install(nullptr);
    // After a failure the folder stays, with the files the test left in it, until a later SetUp
    // with the same path empties it.
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir_ + name; }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    // A missing file reads as an empty string; use exists() to tell the two apart.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }

  std::string dir_;
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace bind_test
