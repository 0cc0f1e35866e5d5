#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tervane {

/// A map for the small keys 1 to `maxKey`, such as track numbers, with constant-time lookup. An insertion may move the
/// values. `for (auto& [key, value] : table)` visits the used slots in key order.
template <typename T>
class KeyedSlotTable {
public:
    struct Entry {
        std::int32_t key;
        T value;
    };

    using Slot = std::optional<Entry>;

    template <typename SlotType>
    class Iterator {
    public:
        Iterator(SlotType* slot, SlotType* end) : slot_(slot), end_(end) { skipFreeSlots(); }

        auto& operator*() const { return **slot_; }
        auto* operator->() const { return &**slot_; }
        Iterator& operator++()
        {
            ++slot_;
            skipFreeSlots();
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        void skipFreeSlots()
        {
            while (slot_ != end_ && !slot_->has_value())
                ++slot_;
        }

        SlotType* slot_;
        SlotType* end_;
    };

    explicit KeyedSlotTable(std::int32_t maxKey) : maxKey_(maxKey) {}

    /// Gives the new, default-made value. Throws `std::invalid_argument` for a key out of range and
    /// `std::logic_error` for one in use.
    T& insert(std::int32_t key)
    {
        if (key < 1 || key > maxKey_)
            throw std::invalid_argument("Key out of range");
        if (contains(key))
            throw std::logic_error("Key already exists");
        if (indexOf(key) >= slots_.size())
            slots_.resize(indexOf(key) + 1);
        Entry& entry = slots_[indexOf(key)].emplace(Entry{key, T()});
        ++size_;
        return entry.value;
    }

    /// Any key may be asked for, also one out of range.
    bool contains(std::int32_t key) const { return key >= 1 && indexOf(key) < slots_.size() && slots_[indexOf(key)]; }
    T* find(std::int32_t key) { return contains(key) ? &slots_[indexOf(key)]->value : nullptr; }
    const T* find(std::int32_t key) const { return contains(key) ? &slots_[indexOf(key)]->value : nullptr; }

    void clear()
    {
        size_ = 0;
        slots_.clear();
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::int32_t maxKey() const { return maxKey_; }

    Iterator<Slot> begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
    Iterator<Slot> end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
    Iterator<const Slot> begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    Iterator<const Slot> end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

private:
    static std::size_t indexOf(std::int32_t key) { return static_cast<std::size_t>(key) - 1; }

    std::vector<Slot> slots_;
    std::int32_t maxKey_;
    std::size_t size_ = 0;
};

} // namespace tervane
