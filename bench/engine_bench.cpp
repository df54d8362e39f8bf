// Micro-benchmarks of the engine's hot operations.
#include <benchmark/benchmark.h>

#include <unicode/ustring.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/fleet_engine.hpp"
#include "hud/routes.hpp"
#include "support/unicode.hpp"

namespace {

using kestrix::engine::build_fleet_engine;
using kestrix::engine::classify_request;

// A benign ASCII payload: prose-like text, the kind a form post carries.
std::string ascii_payload(std::size_t size) {
  static const std::string kText =
      "The quick brown fox jumps over the lazy dog while the operator reviews order "
      "number 12345 for customer support; shipping address: 221B Baker Street, London. ";
  std::string out;
  while (out.size() < size) out += kText;
  out.resize(size);
  return out;
}

void BM_InspectLargeAsciiPayload(benchmark::State& state) {
  const std::string body = ascii_payload(1 << 20);
  for (auto _ : state) {
    auto v = classify_request("/checkout", "step=2", "Mozilla/5.0", body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_InspectLargeAsciiPayload);

// Mixed-script prose (Latin, Greek with final sigmas, Cyrillic, a dotted capital I), 64 KiB.
std::string mixed_text() {
  static const std::string kText =
      "Ο ΚΑΤΑΛΟΓΟΣ ΤΗΣ ΟΔΟΥ: Straße İstanbul МОСКВА Café, ÉTÉ ΣΟΦΟΣ. Order 42 shipped. ";
  std::string out;
  while (out.size() < (1u << 16)) out += kText;
  return out;
}

// Full lower-casing from the generated tables.
void BM_LowerMixedText(benchmark::State& state) {
  const std::string text = mixed_text();
  std::string out;
  for (auto _ : state) {
    kestrix::support::to_lower_into(text, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LowerMixedText);

// The same through ICU (UTF-8 to UTF-16, u_strToLower in the root locale, back to UTF-8): the
// yardstick for the tables, which replaced it at run time.
void BM_LowerMixedTextIcu(benchmark::State& state) {
  const std::string text = mixed_text();
  std::vector<UChar> src(text.size() + 1), dst(text.size() * 3 + 8);
  std::string out(text.size() * 3, '\0');
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    u_strFromUTF8(src.data(), static_cast<int32_t>(src.size()), &len16, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    const int32_t lower =
        u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &status);
    int32_t len8 = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, dst.data(), lower, &status);
    benchmark::DoNotOptimize(out);
    if (U_FAILURE(status)) state.SkipWithError("ICU failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LowerMixedTextIcu);

void BM_InspectTypicalRequest(benchmark::State& state) {
  // About 200 bytes in all, like an ordinary page request with a small form body.
  const std::string path = "/wp-content/themes/orvane/assets/app.js";
  const std::string query = "ver=6.4.2&utm_source=newsletter&utm_medium=email";
  const std::string ua = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0";
  const std::string body = "name=Asha&email=asha%40example.com";
  auto engine = build_fleet_engine("0123456789abcdef");
  for (auto _ : state) {
    auto v = engine->inspect_request(path, query, ua, body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations()) *
      static_cast<std::int64_t>(path.size() + query.size() + ua.size() + body.size()));
}
BENCHMARK(BM_InspectTypicalRequest);

void BM_SearchTwoWordsOneTypo(benchmark::State& state) {
  auto engine = build_fleet_engine("0123456789abcdef");
  for (auto _ : state) {
    auto hits = engine->search_catalog("wordpres theme");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchTwoWordsOneTypo);

// The search route as the HUD server runs it, on one engine shared by every benchmark thread. Run
// with 1 and 2 threads: the items per second of the two lines give the scaling (searches share
// the immutable index and take no lock, so 2 threads should come close to twice 1).
void BM_SearchRoute(benchmark::State& state) {
  static const std::unique_ptr<kestrix::engine::FleetEngine> engine =
      build_fleet_engine("0123456789abcdef");
  const kestrix::hud::HudRequest request{"GET", "/api/search?q=wordpres+theme", ""};
  for (auto _ : state) {
    auto response = kestrix::hud::route_hud_request(request, *engine, 8080);
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SearchRoute)->Threads(1)->Threads(2)->UseRealTime();

void BM_StatusSnapshot(benchmark::State& state) {
  auto engine = build_fleet_engine("0123456789abcdef");
  for (auto _ : state) {
    auto s = engine->status_snapshot();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StatusSnapshot);

}  // namespace

BENCHMARK_MAIN();
