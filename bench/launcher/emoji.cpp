// Finding the emoji elements of 64 KiB of chat, as the lobby's chat panel
// does for every line it draws: ordinary sentences with accented letters,
// flags, skin tones, keycaps, joined families and tag sequences.
// Target: under 0.5 ms for the whole text (release build).
#include <benchmark/benchmark.h>

#include <string>

#include "launcher/ui/media/emoji.h"

namespace {

std::string chat() {
  const std::string lines[] = {
      "gg everyone, that was close! \xF0\x9F\x98\x80\n",                                  // grin
      "Bis gleich, ich hole mir einen Kaffee \xE2\x98\x95 und bin zurück.\n",             // coffee
      "ready \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA vs \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 in 3 2 1\n",  // two flags
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD nice run, 12:34.56 on the clock #1\xEF\xB8\x8F\xE2\x83\xA3\n",
      "family night \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 lol\n",
      "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7"
      "\xF3\xA0\x81\xBF represent\n",
      "who wants to race? lobby code is 4821, room for 3 more players\n",
      "\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5 that last corner was ridiculous\n",
  };
  std::string text;
  for (size_t i = 0; text.size() < 64 * 1024; ++i) text += lines[i % std::size(lines)];
  text.resize(64 * 1024);
  return text;
}

void BM_EmojiScanChat(benchmark::State& state) {
  const std::string text = chat();
  size_t found = 0;
  for (auto _ : state) {
    size_t pos = 0, off = 0, len = 0;
    found = 0;
    while (ostrel_emoji_scan(text.data(), text.size(), pos, &off, &len)) {
      ++found;
      pos = off + len;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["elements"] = double(found);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_EmojiScanChat)->Unit(benchmark::kMicrosecond);

}  // namespace
