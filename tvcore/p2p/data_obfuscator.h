#pragma once

#include "tvcore/core/buffers/buffer_vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tervane {

class RandomSource;

/// Transforms the data datagrams of one ICE session; STUN messages do not pass through it. Event-loop thread only.
class DataObfuscator {
public:
    enum class Type : std::uint32_t { None = 0, Pad32 = 1 };

    virtual ~DataObfuscator() = default;

    /// How many bytes the transform adds to a datagram.
    virtual std::size_t getOverhead() const = 0;

    /// May change the view `data`, and returns how many bytes it wrote to `prefix`. Those are sent ahead of the data.
    virtual std::size_t obfuscate(ConstBuffer& data, MutableBuffer prefix) = 0;

    /// Restores a received datagram in place and makes `data` describe it.
    virtual void deobfuscate(MutableBuffer& data) = 0;
};

/// Leaves datagrams as they are.
class NullDataObfuscator final : public DataObfuscator {
public:
    std::size_t getOverhead() const override { return 0; }
    std::size_t obfuscate(ConstBuffer&, MutableBuffer) override { return 0; }
    void deobfuscate(MutableBuffer&) override {}
};

class DataObfuscatorFactory {
public:
    virtual ~DataObfuscatorFactory() = default;

    /// Replaces the list with the types that this end offers besides Type::None.
    virtual void supportedTypes(std::vector<DataObfuscator::Type>& types) const = 0;

    /// Throws std::invalid_argument for a type that is not supported.
    virtual std::shared_ptr<DataObfuscator> create(DataObfuscator::Type type) = 0;
};

/// Knows Type::None only.
class DefaultDataObfuscatorFactory final : public DataObfuscatorFactory {
public:
    explicit DefaultDataObfuscatorFactory(std::shared_ptr<RandomSource> random);

    void supportedTypes(std::vector<DataObfuscator::Type>& types) const override;
    std::shared_ptr<DataObfuscator> create(DataObfuscator::Type type) override;

private:
    const std::shared_ptr<RandomSource> random_;
};

} // namespace tervane
