#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brivane {

// A set of files' device and inode pairs, as a walk records the directories it entered and the files
// with several links it counted. The inodes of each device sit in one open-addressed table of 8-byte
// slots, at most three quarters full: 11 to 21 bytes an entry, where a node set takes about 56.
class IdentitySet {
public:
    // Adds the pair; false when it was there already.
    bool insert(std::int32_t device, std::uint64_t inode) { return table(device).insert(inode); }
    bool contains(std::int32_t device, std::uint64_t inode) const {
        for (const auto& [known, inodes] : devices_) {
            if (known == device) {
                return inodes.contains(inode);
            }
        }
        return false;
    }

private:
    class Inodes {
        // Defined ahead of the members that deduce its return type.
        // The slot holding `inode`, or the empty slot (0) where it belongs.
        template <typename Slots> static auto& find(Slots& slots, std::uint64_t inode) {
            const std::size_t mask = slots.size() - 1;
            std::size_t at = static_cast<std::size_t>((inode * 0x9E3779B97F4A7C15ull) >> 17) & mask;
            while (slots[at] != 0 && slots[at] != inode) {
                at = (at + 1) & mask;
            }
            return slots[at];
        }
        void grow() {
            std::vector<std::uint64_t> larger(slots_.empty() ? 64 : slots_.size() * 2, 0);
            for (std::uint64_t inode : slots_) {
                if (inode != 0) {
                    find(larger, inode) = inode;
                }
            }
            slots_.swap(larger);
        }

    public:
        bool insert(std::uint64_t inode) {
            if (inode == 0) {
                return !std::exchange(hasZero_, true);
            }
            if ((size_ + 1) * 4 > slots_.size() * 3) {
                grow();
            }
            std::uint64_t& slot = find(slots_, inode);
            if (slot == inode) {
                return false;
            }
            slot = inode;
            ++size_;
            return true;
        }
        bool contains(std::uint64_t inode) const {
            if (inode == 0) {
                return hasZero_;
            }
            return !slots_.empty() && find(slots_, inode) == inode;
        }

    private:
        // 0 marks an empty slot; inode 0 is kept apart.
        std::vector<std::uint64_t> slots_;
        std::size_t size_ = 0;
        bool hasZero_ = false;
    };

    Inodes& table(std::int32_t device) {
        for (auto& [known, inodes] : devices_) {
            if (known == device) {
                return inodes;
            }
        }
        return devices_.emplace_back(device, Inodes{}).second;
    }

    // A scan meets few devices: a list is quicker to search than a map.
    std::vector<std::pair<std::int32_t, Inodes>> devices_;
};

} // namespace brivane
