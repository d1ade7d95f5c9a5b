// The scan copied and partly coded anew, judged against libjpeg: what it writes must be what
// libjpeg writes where nothing changed, and decode in libjpeg to the blocks it was given.
#include "picture/jpeg_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "picture/tests/encoders.h"

namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<Colour> Grain(int32_t width, int32_t height) {
  std::vector<Colour> colours;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      colours.push_back({static_cast<uint8_t>((x * 37 + y * 91) % 251),
                         static_cast<uint8_t>(x * 2 + y), static_cast<uint8_t>(255 - y * 2)});
    }
  }
  return colours;
}

// Every block of every component, as libjpeg reads the file: [component][row][column].
using AllBlocks = std::vector<std::vector<std::vector<std::array<JCOEF, 64>>>>;

AllBlocks ReadAllBlocks(const std::string& file) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  AllBlocks all(static_cast<size_t>(info.num_components));
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
      JBLOCKARRAY blocks = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info),
                                                           arrays[c], row, 1, FALSE);
      auto& line = all[static_cast<size_t>(c)].emplace_back();
      for (JDIMENSION column = 0; column < component.width_in_blocks; ++column) {
        std::array<JCOEF, 64> block{};
        std::copy(blocks[0][column], blocks[0][column] + 64, block.begin());
        line.push_back(block);
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return all;
}

// Each block of an MCU: its component and where it lies among that component's blocks.
struct BlockPlace {
  size_t component;
  int64_t row;
  int64_t column;
};

std::vector<BlockPlace> PlacesOf(const InterleavedScan& scan, int64_t mcu) {
  std::vector<BlockPlace> places;
  const int64_t mcu_row = mcu / scan.mcus_across;
  const int64_t mcu_column = mcu % scan.mcus_across;
  for (size_t c = 0; c < scan.components.size(); ++c) {
    const ScanComponent& component = scan.components[c];
    for (int by = 0; by < component.down; ++by) {
      for (int bx = 0; bx < component.across; ++bx) {
        places.push_back({c, mcu_row * component.down + by, mcu_column * component.across + bx});
      }
    }
  }
  return places;
}

// Blocks kept per MCU, as McuBlocks hands them out.
struct McuStore {
  std::map<int64_t, std::vector<std::array<JCOEF, 64>>> blocks;
  McuBlocks For(const InterleavedScan& scan, std::function<bool(int64_t)> wanted) {
    return [this, &scan, wanted](int64_t mcu, JBLOCK** out) {
      if (!wanted(mcu)) return false;
      std::vector<std::array<JCOEF, 64>>& kept = blocks[mcu];
      kept.resize(static_cast<size_t>(scan.blocks_per_mcu));
      for (size_t b = 0; b < kept.size(); ++b) out[b] = reinterpret_cast<JBLOCK*>(kept[b].data());
      return true;
    };
  }
};

struct Coding {
  const char* name;
  int32_t width;
  int32_t height;
  JpegCoding coding;
};

const Coding Codings[] = {
    {"4:2:0", 64, 48, {}},
    {"4:4:4 of no whole MCUs", 61, 35, {1, 1}},
    {"4:2:2, a restart every 7 MCUs", 101, 75, {2, 1, false, 0, 7}},
    {"4:4:0, a restart every row of MCUs", 64, 70, {1, 2, false, 1}},
    {"4:1:1", 100, 40, {4, 1}},
    {"tables made for the picture", 80, 64, {2, 2, false, 0, 0, true}},
};

// With nothing changed, and with MCUs coded anew from their own blocks (the DC differences
// after them starting from values libjpeg's coder never saw), the result is the file's bytes.
TEST(JpegScan, CodesWhatItCopiesAsLibjpegDoes) {
  for (const Coding& c : Codings) {
    SCOPED_TRACE(c.name);
    const std::string file = EncodeJpeg(c.width, c.height, Grain(c.width, c.height), 90, c.coding);
    const std::optional<InterleavedScan> scan = FindInterleavedScan(Bytes(file), 3);
    ASSERT_TRUE(scan.has_value());
    ScanIndex index;
    ASSERT_TRUE(ReadScan(*scan, Bytes(file), index));
    const std::string head =
        file.substr(0, static_cast<size_t>(scan->tables[0].data() - Bytes(file).data()));
    std::string copied;
    ASSERT_TRUE(WriteScan(
        *scan, Bytes(file), index, [](int64_t, JBLOCK**) { return false; }, head, copied));
    EXPECT_EQ(file, copied);

    McuStore store;
    const McuBlocks every_third = store.For(*scan, [](int64_t mcu) { return mcu % 3 == 1; });
    ASSERT_TRUE(ReadScanRows(*scan, Bytes(file), index, 0, scan->mcus_down, every_third));
    std::string coded;
    ASSERT_TRUE(WriteScan(*scan, Bytes(file), index, every_third, head, coded));
    EXPECT_EQ(file, coded);
  }
}

// Blocks given in place of MCUs are what libjpeg decodes there; every other block is the
// photo's.
TEST(JpegScan, ReplacedMcusDecodeToTheGivenBlocks) {
  for (const Coding& c : Codings) {
    if (c.coding.own_tables) continue;  // the new values may need codes such tables lack
    SCOPED_TRACE(c.name);
    const std::string file = EncodeJpeg(c.width, c.height, Grain(c.width, c.height), 90, c.coding);
    const std::optional<InterleavedScan> scan = FindInterleavedScan(Bytes(file), 3);
    ASSERT_TRUE(scan.has_value());
    ScanIndex index;
    ASSERT_TRUE(ReadScan(*scan, Bytes(file), index));
    McuStore store;
    const McuBlocks chosen = store.For(*scan, [](int64_t mcu) { return mcu % 4 == 0 || mcu == 5; });
    // Runs of zeros longer than 16, the largest values, and negative ones.
    for (int64_t mcu = 0; mcu < scan->mcus_across * scan->mcus_down; ++mcu) {
      JBLOCK* blocks[10];
      if (!chosen(mcu, blocks)) continue;
      for (int b = 0; b < scan->blocks_per_mcu; ++b) {
        JCOEF* block = *blocks[b];
        std::fill(block, block + 64, JCOEF{0});
        block[0] = static_cast<JCOEF>((mcu * 37 + b * 11) % 2047 - 1023);
        block[1] = static_cast<JCOEF>(b % 2 == 0 ? 1023 : -1023);
        block[40] = static_cast<JCOEF>(-(mcu % 200) - 1);
        if (b % 3 == 0) block[63] = 7;
      }
    }
    std::string out;
    ASSERT_TRUE(WriteScan(*scan, Bytes(file), index, chosen, "\xff\xd8", out));
    const AllBlocks before = ReadAllBlocks(file);
    const AllBlocks after = ReadAllBlocks(out);
    ASSERT_EQ(before.size(), after.size());
    std::map<std::tuple<size_t, int64_t, int64_t>, std::array<JCOEF, 64>> given;
    for (auto& [mcu, blocks] : store.blocks) {
      const std::vector<BlockPlace> places = PlacesOf(*scan, mcu);
      for (size_t b = 0; b < places.size(); ++b) {
        given[{places[b].component, places[b].row, places[b].column}] = blocks[b];
      }
    }
    for (size_t component = 0; component < after.size(); ++component) {
      for (size_t row = 0; row < after[component].size(); ++row) {
        for (size_t column = 0; column < after[component][row].size(); ++column) {
          const auto found =
              given.find({component, static_cast<int64_t>(row), static_cast<int64_t>(column)});
          const auto& want = found != given.end() ? found->second : before[component][row][column];
          ASSERT_EQ(want, after[component][row][column])
              << component << " " << row << " " << column;
        }
      }
    }
  }
}

// Every file it does not read as it should goes to libjpeg: other codings, damage, tables that
// lack a code a new block needs.
TEST(JpegScan, LeavesToLibjpegWhatItCannotReadOrWrite) {
  const std::vector<Colour> grain = Grain(64, 48);
  EXPECT_FALSE(FindInterleavedScan(Bytes(EncodeJpeg(64, 48, grain, 90, {2, 2, true})), 3))
      << "progressive";
  const std::string plain = EncodeJpeg(64, 48, grain, 90);
  EXPECT_FALSE(FindInterleavedScan(Bytes(plain), 1)) << "other components";
  std::string crowded = plain;  // a Huffman table with more codes of one length than it holds
  const size_t table = crowded.find("\xff\xc4");
  ASSERT_NE(std::string::npos, table);
  crowded[table + 5] = 3;
  EXPECT_FALSE(FindInterleavedScan(Bytes(crowded), 3));

  const std::optional<InterleavedScan> scan = FindInterleavedScan(Bytes(plain), 3);
  ASSERT_TRUE(scan.has_value());
  ScanIndex index;
  const std::string cut = plain.substr(0, scan->entropy + (plain.size() - scan->entropy) / 2);
  EXPECT_FALSE(ReadScan(*scan, Bytes(cut), index)) << "cut short";
  std::string longer = plain.substr(0, plain.size() - 2);
  longer.push_back('\x12');
  longer.append(plain, plain.size() - 2, 2);
  EXPECT_FALSE(ReadScan(*scan, Bytes(longer), index)) << "a byte before the end marker";

  const std::string own =
      EncodeJpeg(64, 48, std::vector<Colour>(64 * 48, {90, 90, 90}), 90, {2, 2, false, 0, 0, true});
  const std::optional<InterleavedScan> flat = FindInterleavedScan(Bytes(own), 3);
  ASSERT_TRUE(flat.has_value());
  ASSERT_TRUE(ReadScan(*flat, Bytes(own), index));
  McuStore store;
  const McuBlocks first = store.For(*flat, [](int64_t mcu) { return mcu == 0; });
  JBLOCK* blocks[10];
  ASSERT_TRUE(first(0, blocks));
  for (int b = 0; b < flat->blocks_per_mcu; ++b) {
    std::fill(*blocks[b], *blocks[b] + 64, JCOEF{0});
    (*blocks[b])[9] = 999;  // a size the flat picture's own tables never needed
  }
  std::string out;
  EXPECT_FALSE(WriteScan(*flat, Bytes(own), index, first, "\xff\xd8", out));
}

}  // namespace
