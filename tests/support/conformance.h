// Loader for the per-instruction processor vectors (gzip JSON): an array of
// cases, each an initial and a final state plus the bus cycles of one instruction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int kConformanceMaxRegs = 12;

struct ConformanceReg {
  char name[8];
  int64_t value;
};

struct ConformanceState {
  // Registers by name in file order ("pc", "a", ...).
  ConformanceReg regs[kConformanceMaxRegs];
  int reg_count = 0;
  // [address, byte] pairs.
  std::vector<std::pair<uint32_t, uint8_t>> ram;

  // Value of a register; -1 when absent.
  int64_t reg(const char* name) const;
};

struct ConformanceCycle {
  int64_t address;  // -1 for null
  int32_t value;    // -1 for null
  char kind[12];     // the third element: a flag string or "read" / "write" / "wait"
};

struct ConformanceCase {
  std::string name;
  ConformanceState initial;
  ConformanceState final_state;
  std::vector<ConformanceCycle> cycles;
};

// Folder of one processor's vectors under the shared tree ("65816", "spc700");
// empty when the shared tree is absent.
std::string conformance_dir(const char* processor);

// Names of that folder's vector files without ".json.gz", sorted; empty when
// the shared tree is absent.
std::vector<std::string> conformance_files(const char* processor);

// Reads a gzip (or plain) JSON vector file. False with `error` set on any
// failure: missing file, bad gzip, bad JSON or a case of the wrong shape.
bool conformance_load(const std::string& path, std::vector<ConformanceCase>* cases, std::string* error);
