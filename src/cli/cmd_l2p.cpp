// talvo-cli commands on where user data lives: l2p (the logical-to-physical answer for one LBA),
// chunk-ecc (the ECC report of a range of pages) and merge (search the SLC cache blocks, fold
// three into a TLC block), printed as the L2P mapping, Chunk ECC and Merge S2T pages show them.
// read-page --lba lives with read-page (cmd_flash.cpp).
#include <iostream>
#include <sstream>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "cli/cli_values.h"
#include "core/flash/chunk_ecc.h"
#include "core/flash/l2p_mapping.h"
#include "core/flash/merge_s2t.h"
#include "core/util/format.h"

namespace talvo::cli {

namespace {

// Option values shared by l2p, chunk-ecc and merge; ranges, channel and CE stay strings and go on
// to the core fields as typed, with "0" as the default when an option is not given.
struct L2pOptions {
  std::string lba;
  int device = 0;
  std::string blocks = "0", pages = "0";
  std::string ch = "0", ce = "0";
  bool noOrphan = false;
  std::vector<std::string> slc;
  std::string tlc;
};

// "A-B" (or one value "A") of 1 to `digits` hex digits each.
CLI::Validator HexRange(int digits) {
  // Each half is tested separately: "10-1F" tests "10" and "1F", a lone "5" tests "5" twice, and
  // "1-2-3" fails because its second half "2-3" is not hex. An empty return means the text passed.
  return CLI::Validator(
      [digits](std::string& text) -> std::string {
        const size_t dash = text.find('-');
        const std::string first = text.substr(0, dash);
        const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
        // Each half is checked through a copy, so a field check that rewrites its argument leaves
        // text as typed.
        for (std::string part : {first, last}) {
          if (!HexField(digits)(part).empty()) {
            return "'" + text + "' is not a range A-B of 1 to " + std::to_string(digits) +
                   " hex digits each";
          }
        }
        return {};
      },
      "HEX-HEX");
}

// Splits as HexRange does but checks nothing itself, so it relies on HexRange having passed; the
// default "0" makes both bounds "0".
void SplitRange(const std::string& text, std::string& first, std::string& last) {
  const size_t dash = text.find('-');
  first = text.substr(0, dash);
  last = dash == std::string::npos ? first : text.substr(dash + 1);
}

int L2p(Context& ctx, const L2pOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::RowList rows;
  core::L2pMapping(*state, o.lba, rows);
  // Besides a full answer, the status for an LBA with no mapping still prints the rows and exits
  // 0.
  if (ui.status != "Complete" && ui.status != "LBA does not exits") return kExitFailure;
  ctx.PrintRows(rows.rows);
  return kExitOk;
}

int ChunkEcc(Context& ctx, const L2pOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::ChunkEccFields f;
  SplitRange(o.blocks, f.startBlock, f.endBlock);
  SplitRange(o.pages, f.startPage, f.endPage);
  f.ch = o.ch;
  f.ce = o.ce;
  f.disableOrphan = o.noOrphan;
  // The memo's lines stream out as they come.
  class Out : public core::LineSink {
   public:
    explicit Out(const Context& c) : ctx(c) {}
    // Clear has no effect here, so lines already printed stay printed, and in JSON mode earlier
    // lines stay in the collected text too.
    void Clear() override {}
    void AddLine(std::string_view line) override {
      if (ctx.json) {
        lines.emplace_back(line);
      } else {
        std::cout << line << "\r\n";
      }
    }
    const Context& ctx;
    std::vector<std::string> lines;
  } out(ctx);
  core::RunChunkEcc(*state, f, out);
  // JSON mode sends every collected line as one text, with the same CRLF endings the plain stream
  // uses.
  if (ctx.json) {
    std::string text;
    for (const auto& line : out.lines) text += line + "\r\n";
    ctx.PrintText(text);
  }
  // Success is judged only by the final status text, not by whether any lines came.
  return ui.status == "Read chunk successful" ? kExitOk : kExitFailure;
}

int MergeSearch(Context& ctx, const L2pOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  const core::SlcSearch found = core::SearchSlc(*state);
  // An empty seed offset or any status text set during the search counts as failure, and nothing
  // is printed.
  if (found.seedOffset.empty() || !ui.status.empty()) return kExitFailure;
  std::vector<Row> rows = {{"Seed Offset:", found.seedOffset},
                           {"TLC Start Block:", found.tlcStart}};
  const char* names[] = {"SLC Block 1:", "SLC Block 2:", "SLC Block 3:"};
  for (int i = 0; i < 3; ++i) {
    std::string items;
    // Joins a class's blocks with single spaces, e.g. {"1A","2B"} gives "1A 2B"; an empty list
    // gives an empty value.
    for (const auto& item : found.lists[i]) items += (items.empty() ? "" : " ") + item;
    rows.push_back({names[i], items});
  }
  ctx.PrintRows(rows);
  return kExitOk;
}

int MergeRun(Context& ctx, const L2pOptions& o) {
  CliUi ui;
  auto state = OpenDrive(ctx, ui, o.device);
  if (!state) return kExitFailure;
  core::MergeFields f;
  // expected(3) on --slc guarantees three entries, so indexes 0 to 2 are within o.slc.
  for (int i = 0; i < 3; ++i) f.slc[i] = o.slc[i];
  f.tlc = o.tlc;
  // The TLC start the search shows, from the drive's flash parameter table.
  const uint8_t* table = state->FlashIdTables[state->SelectedDeviceIndex].data() + 336;
  // Two bytes read low byte first: 0x34 at 0xBA and 0x12 at 0xBB give "0x1234".
  f.tlcStart = core::format("0x%X", table[0xBA] | (table[0xBB] << 8));
  // The exit code comes from the outcome's colour; a Result row prints only when the outcome has
  // text.
  const core::MergeOutcome r = core::MergeToTlc(*state, f, /*confirm=*/false);
  if (!r.result.empty()) ctx.PrintRows({{"Result:", r.result}});
  return r.colour == core::kMergeGreen ? kExitOk : kExitFailure;
}

}  // namespace

void RegisterL2pCommands(Registry& r) {
  // One options object serves every command registered here; the callbacks hold it by shared_ptr
  // so it outlives this function, while r is captured by reference and must outlive parsing.
  auto o = std::make_shared<L2pOptions>();
  CLI::App* l2p = r.app.add_subcommand(
      "l2p", "Where an LBA lives in the flash: the ten fields of the drive's L2P answer");
  l2p->add_option("--lba", o->lba, "LBA (decimal)")
      ->required()
      ->check(DecimalField(0, 0xFFFFFFFFull));
  l2p->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  l2p->callback([&r, o] { r.exitCode = L2p(r.ctx, *o); });

  CLI::App* ecc = r.app.add_subcommand(
      "chunk-ecc", "Corrected bit errors of every ECC chunk of a range of pages, per retry level");
  ecc->add_option("--blocks", o->blocks, "Blocks A-B (hex, default 0)")->check(HexRange(4));
  ecc->add_option("--pages", o->pages, "Pages A-B (hex, default 0)")->check(HexRange(3));
  ecc->add_option("--ch", o->ch, "Channel (0-3, default 0)")->check(DecimalField(0, 3));
  ecc->add_option("--ce", o->ce, "CE (0-7, default 0)")->check(DecimalField(0, 7));
  ecc->add_flag("--no-orphan", o->noOrphan, "Disable use of the orphan table");
  ecc->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  ecc->callback([&r, o] { r.exitCode = ChunkEcc(r.ctx, *o); });

  CLI::App* merge = r.app.add_subcommand("merge", "Merge SLC cache blocks into a TLC block");
  // A bare merge is rejected: exactly one of search or run must follow.
  merge->require_subcommand(1);
  CLI::App* search =
      merge->add_subcommand("search", "List the SLC blocks by class, with the seed offset");
  search->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  search->callback([&r, o] { r.exitCode = MergeSearch(r.ctx, *o); });
  CLI::App* run = merge->add_subcommand(
      "run", "Fold three SLC blocks into a TLC block (erases the SLC blocks)");
  run->add_option("--slc", o->slc, "Three SLC blocks A,B,C (hex)")
      ->required()
      ->delimiter(',')
      ->expected(3)
      ->check(HexField(4));
  run->add_option("--tlc", o->tlc, "Destination TLC block (hex)")->required()->check(HexField(4));
  run->add_option("--device", o->device, "Drive entry (0 = the first supported drive)");
  run->callback([&r, o] { r.exitCode = MergeRun(r.ctx, *o); });
}

}  // namespace talvo::cli
