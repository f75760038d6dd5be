// A flat-interface context over a scratch mods root with one package, and a
// ROM file its target names, for the tests of the interface's layers.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modcore/interface/omod.h"
#include "modcore/store/mod_root.h"
#include "support/sha_hex.h"

namespace omod_context {

using namespace mod_root;

// demo/1.0: feature "main" (on by default) claiming plugin "print" with an
// integer option "speed" (0..10, default 3) and an optional file resource
// "music"; feature "extra" (off) with a choice option "mode".
inline std::string demo_body() {
  return feature("main") + plugin("main", "print") +
         "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmax = 10\n"
         "default = 3\n"
         "[[resource]]\nfeature = \"main\"\nid = \"music\"\nlabel = \"Music\"\nrequired = false\n" +
         feature("extra", "description = \"More\"\n") +
         "[[option]]\nfeature = \"extra\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
         "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n";
}

class OmodContextTest : public ModRoot {
 protected:
  void SetUp() override {
    ModRoot::SetUp();
    rom_ = write("game.sfc", "stock image").string();
    rom_sha_ = sha_hex("stock image");
    dir_ = install("demo", "1.0", demo_body(), rom_sha_);
    ctx_ = omod_create();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    omod_destroy(ctx_);
    ModRoot::TearDown();
  }
  int32_t start() { return omod_initialize(ctx_, root_.c_str(), "gorvash", rom_sha_.c_str()); }

  std::string rom_, rom_sha_;
  fs::path dir_;
  OmodContext* ctx_ = nullptr;
};

}  // namespace omod_context
