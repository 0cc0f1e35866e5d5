#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/net/socket_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tervane::stun {

enum class MessageClass { Request = 0, Indication = 1, SuccessResponse = 2, ErrorResponse = 3 };

/// Twelve bits on the wire; a received message may carry any of them.
enum class Method : std::uint16_t { Binding = 1 };

/// Types without a name here are carried and skipped.
enum class AttributeType : std::uint16_t {
    MappedAddress = 0x0001,
    Username = 0x0006,
    MessageIntegrity = 0x0008,
    ErrorCode = 0x0009,
    XorMappedAddress = 0x0020,
    Priority = 0x0024,
    UseCandidate = 0x0025,
    Software = 0x8022,
    Fingerprint = 0x8028,
    IceControlled = 0x8029,
    IceControlling = 0x802A,
};

class TransactionId {
public:
    static constexpr std::size_t kSize = 12;

    /// All zeros.
    TransactionId() = default;
    /// Throws std::logic_error unless there are exactly kSize bytes.
    explicit TransactionId(ConstBuffer bytes);

    ConstBuffer bytes() const { return bytes_; }

    bool operator==(const TransactionId&) const = default;

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

/// Points into its message and is valid while that is unchanged.
struct Attribute {
    AttributeType type;
    /// Without padding.
    ConstBuffer value;

    std::string_view text() const { return {reinterpret_cast<const char*>(value.data), value.size}; }
};

/// One STUN message (RFC 5389), held as its encoded bytes. Writers append to them and readers parse on every call.
///
/// Keys are ICE passwords, used as they stand. One of more than kMaxKeySize bytes throws std::logic_error.
class Message {
public:
    static constexpr std::size_t kHeaderSize = 20;
    static constexpr std::size_t kMaxKeySize = 64;

    /// A header of zeros.
    Message();
    Message(MessageClass messageClass, Method method, const TransactionId& id);
    /// Copies a received datagram. A malformed one leaves the message empty: it is not valid and reads as a request of
    /// method 0 without attributes.
    explicit Message(ConstBuffer datagram);

    /// Tells STUN from data on a socket that carries both. A datagram that passes can still be malformed.
    static bool isStunPacket(ConstBuffer datagram, bool requireFingerprint);

    ConstBuffer bytes() const { return bytes_; }
    bool isValid() const { return bytes_.size() >= kHeaderSize; }
    MessageClass getClass() const;
    Method getMethod() const;
    TransactionId getTransactionId() const;

    std::optional<Attribute> firstAttribute() const;
    std::optional<Attribute> nextAttribute(const Attribute& previous) const;
    /// The first attribute of that type.
    std::optional<Attribute> findAttribute(AttributeType type) const;
    bool hasAttribute(AttributeType type) const { return findAttribute(type).has_value(); }

    /// From XOR-MAPPED-ADDRESS, else from MAPPED-ADDRESS; the invalid address when it is missing or malformed.
    SocketAddress getMappedAddress() const;
    /// 0 when ERROR-CODE is missing or too short. The reason points into the message.
    unsigned getErrorCode(std::string_view* reason = nullptr) const;

    bool checkIntegrity(std::string_view key) const;
    bool checkUsernameAndIntegrity(std::string_view userName, std::string_view key) const;

    /// The value must not point into this message. Throws std::length_error when the message would outgrow its 16-bit
    /// length.
    void addAttribute(AttributeType type, ConstBuffer value = {});
    void addUsernameAndIntegrity(std::string_view userName, std::string_view key);
    void addMessageIntegrity(std::string_view key);
    /// Must be the last attribute written.
    void addFingerprint();
    void addXorMappedAddress(const SocketAddress& address);
    /// Throws std::invalid_argument for a code outside 300 to 699. The reason is cut to 60 bytes.
    void setErrorCode(unsigned code, std::string_view reason);

private:
    std::uint16_t type() const;
    void ensureHeader();

    std::vector<std::uint8_t> bytes_;
};

} // namespace tervane::stun
