// The record walk of a listing: every member header of an archive of
// 100,000 members read and its data skipped, as the listing modes walk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

#include "bench/bench_support.h"
#include "pack/pack.h"
#include "sfx/archive.h"

namespace {

constexpr int MEMBERS = 100000;

void BM_RecordWalk(benchmark::State& state) {
  std::vector<uint8_t> archive;
  pack_magic(archive);
  for (int i = 0; i < MEMBERS; ++i) {
    PackMember member;
    char text[32];
    std::snprintf(text, sizeof text, "M%06d.DAT", i);
    member.name = text;
    member.path = i % 2 ? "SUB\\" : "";
    std::snprintf(text, sizeof text, "%d\n", i);
    const std::string_view content(text);
    member.data.assign(content.begin(), content.end());
    pack_member(archive, member, PackMethod::stored);
  }
  pack_end(archive);
  bench::write_scratch_file("many.vek", archive);
  const HostFile file = bench::open_scratch_file("many.vek");
  for (auto _ : state) {
    (void)host_set_position(file, 0, HOST_SEEK_BEGIN, nullptr);  // a regular file: moves cannot fail
    check_payload_magic(file);
    run.end_record_seen = false;
    int members = 0;
    while (read_member_header(run.member, file) == 1) {
      skip_member_data(file, run.member);
      ++members;
    }
    if (members != MEMBERS) state.SkipWithError("the walk did not see every member");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * MEMBERS));
  (void)host_close(file);  // only read, or the null device
}

BENCHMARK(BM_RecordWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
