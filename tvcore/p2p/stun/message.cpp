/*
 * Keeps a STUN message as one buffer in wire form, and reads, checks or extends it there. A
 * received datagram is copied in only if its attributes fill it exactly; otherwise the header
 * stays zero. Attributes point into the buffer, so those obtained earlier may dangle once another
 * is added. The digest and the checksum cover what stands before them, so they are added last, the
 * digest first.
 */
#include "tvcore/p2p/stun/message.h"

#include "tvcore/core/buffers/byte_order.h"
#include "tvcore/core/sha1.h"

#include <algorithm>
#include <stdexcept>

namespace tervane::stun {

namespace {

constexpr std::size_t kLengthOffset = 2;
constexpr std::size_t kCookieOffset = 4;
constexpr std::size_t kIdOffset = 8;
constexpr std::size_t kAttributeHeaderSize = 4;
// The length field has 16 bits and does not count the header.
constexpr std::size_t kMaxBodySize = 0xFFFF;

constexpr std::uint32_t kMagicCookie = 0x2112A442;
// The upper half of the cookie, 0x2112.
constexpr std::uint16_t kPortMask = kMagicCookie >> 16;
constexpr std::uint32_t kFingerprintMask = 0x5354554E;
constexpr std::size_t kFingerprintSize = 4;

// An address value is a reserved byte, the family, the port and the address.
constexpr std::size_t kAddressOffset = 4;
constexpr std::uint8_t kWireIpv4 = 1;
constexpr std::uint8_t kWireIpv6 = 2;
constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kIpv6Size = 16;

// An error value is two reserved bytes, the hundreds, the rest and the reason.
constexpr std::size_t kReasonOffset = 4;
constexpr std::size_t kMaxReasonSize = 60;

// The table for a bytewise CRC-32, worked out at compile time. Entry 128 shows the steps: seven
// shifts bring its one set bit to the bottom, and the eighth replaces it with the polynomial,
// 0xEDB88320.
constexpr auto kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < table.size(); ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320 ^ crc >> 1 : crc >> 1;
        table[byte] = crc;
    }
    return table;
}();

// The usual CRC-32, starting from all ones and inverted at the end, then XORed with the mask that
// STUN prescribes.
std::uint32_t fingerprintOf(ConstBuffer bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes)
        crc = kCrcTable[(crc ^ byte) & 0xFF] ^ crc >> 8;
    return ~crc ^ kFingerprintMask;
}

constexpr std::size_t padded(std::size_t size)
{
    // Rounds up to a multiple of four: 5 gives 8, while 0 and 8 stay as they are.
    return (size + 3) / 4 * 4;
}

/// Nothing unless the attribute lies wholly inside the message, its padding included.
std::optional<Attribute> attributeAt(ConstBuffer message, std::size_t offset)
{
    // Checked before the header is read. It also ends every walk, since at the end of the message
    // no room is left for a header.
    if (offset + kAttributeHeaderSize > message.size)
        return std::nullopt;
    const std::uint8_t* header = message.data + offset;
    // The stored size leaves out the padding, so the value handed out does too.
    const std::size_t size = loadBigEndian<std::uint16_t>(header + 2);
    if (offset + kAttributeHeaderSize + padded(size) > message.size)
        return std::nullopt;
    return Attribute{AttributeType{loadBigEndian<std::uint16_t>(header)}, {header + kAttributeHeaderSize, size}};
}

// The attribute must have been read from this same message, because its place is found by
// subtracting pointers.
std::size_t startOf(const Attribute& attribute, ConstBuffer message)
{
    return static_cast<std::size_t>(attribute.value.data - message.data) - kAttributeHeaderSize;
}

std::size_t endOf(const Attribute& attribute, ConstBuffer message)
{
    return startOf(attribute, message) + kAttributeHeaderSize + padded(attribute.value.size);
}

std::optional<Attribute> findIn(ConstBuffer message, AttributeType type)
{
    // The first match wins. Each step moves on by at least the four header bytes, so the walk
    // ends.
    auto attribute = attributeAt(message, Message::kHeaderSize);
    while (attribute && attribute->type != type)
        attribute = attributeAt(message, endOf(*attribute, message));
    return attribute;
}

// The caller must have checked that a whole header is there, or the subtraction would wrap round.
bool declaredLengthFits(ConstBuffer datagram)
{
    return loadBigEndian<std::uint16_t>(datagram.data + kLengthOffset) <= datagram.size - Message::kHeaderSize;
}

bool isWellFormed(ConstBuffer datagram)
{
    // The top two bits of a STUN message are zero. The cookie is not looked at here, only in
    // isStunPacket.
    if (datagram.size < Message::kHeaderSize || datagram.data[0] >> 6 != 0 || !declaredLengthFits(datagram))
        return false;
    std::size_t offset = Message::kHeaderSize;
    while (const auto attribute = attributeAt(datagram, offset))
        offset = endOf(*attribute, datagram);
    // Stray bytes or a cut attribute stop the walk early. In 28 bytes, an attribute of size 4 ends
    // at 20 + 4 + 4 = 28 and passes; one of size 5 needs 32 and fails.
    return offset == datagram.size;
}

void storeLength(std::vector<std::uint8_t>& message, std::size_t totalSize)
{
    storeBigEndian(&message[kLengthOffset], static_cast<std::uint16_t>(totalSize - Message::kHeaderSize));
}

/// The digest covers the bytes before MESSAGE-INTEGRITY, with the length they would have if it came last.
Sha1::Digest integrityOf(ConstBuffer preceding, std::string_view key)
{
    // Works on a copy, as the length has to change for the digest alone. With 32 bytes before the
    // attribute, the length becomes 32 + 24 - 20 = 36.
    std::vector<std::uint8_t> copy(preceding.begin(), preceding.end());
    storeLength(copy, copy.size() + kAttributeHeaderSize + Sha1::kDigestSize);
    return computeHmac(copy, key);
}

/// Masks or unmasks an address.
void xorAddress(MutableBuffer address, const TransactionId& id)
{
    // The mask is the cookie followed by the transaction ID, so an IPv4 address meets only the
    // cookie. Applying it twice restores the address.
    std::array<std::uint8_t, kIpv6Size> mask{};
    storeBigEndian(mask.data(), kMagicCookie);
    std::ranges::copy(id.bytes(), mask.begin() + sizeof(kMagicCookie));
    for (std::size_t i = 0; i < address.size; ++i)
        address.data[i] ^= mask[i];
}

} // namespace

TransactionId::TransactionId(ConstBuffer bytes)
{
    if (bytes.size != kSize)
        throw std::logic_error("Transaction ID is wrong size");
    std::ranges::copy(bytes, bytes_.begin());
}

Message::Message() : bytes_(kHeaderSize) {}

Message::Message(MessageClass messageClass, Method method, const TransactionId& id) : Message()
{
    // The two class bits are interleaved with the method's.
    const auto m = static_cast<unsigned>(method);
    const auto c = static_cast<unsigned>(messageClass);
    // Method 0x012 with class 1 gives 0x0002 | 0x0020 | 0x0010 = 0x0032. getClass and getMethod
    // undo these shifts.
    const unsigned type = (m & 0x000F) | (m & 0x0070) << 1 | (m & 0x0F80) << 2 | (c & 1) << 4 | (c & 2) << 7;
    storeBigEndian(bytes_.data(), static_cast<std::uint16_t>(type));
    storeBigEndian(&bytes_[kCookieOffset], kMagicCookie);
    std::ranges::copy(id.bytes(), &bytes_[kIdOffset]);
}

Message::Message(ConstBuffer datagram)
{
    if (isWellFormed(datagram))
        bytes_.assign(datagram.begin(), datagram.end());
}

bool Message::isStunPacket(ConstBuffer datagram, bool requireFingerprint)
{
    // The size comes first, because the cookie and the length are read at fixed offsets.
    if (datagram.size < kHeaderSize || loadBigEndian<std::uint32_t>(datagram.data + kCookieOffset) != kMagicCookie ||
        !declaredLengthFits(datagram))
        return false;
    if (!requireFingerprint)
        return true;

    // The checksum covers everything before the attribute's own header. A missing fingerprint or
    // one of another size is refused.
    const auto fingerprint = findIn(datagram, AttributeType::Fingerprint);
    return fingerprint && fingerprint->value.size == kFingerprintSize &&
           loadBigEndian<std::uint32_t>(fingerprint->value.data) ==
               fingerprintOf({datagram.data, startOf(*fingerprint, datagram)});
}

std::uint16_t Message::type() const
{
    return isValid() ? loadBigEndian<std::uint16_t>(bytes_.data()) : 0;
}

MessageClass Message::getClass() const
{
    return static_cast<MessageClass>((type() >> 4 & 1) | (type() >> 7 & 2));
}

Method Message::getMethod() const
{
    return static_cast<Method>((type() & 0x000F) | (type() >> 1 & 0x0070) | (type() >> 2 & 0x0F80));
}

TransactionId Message::getTransactionId() const
{
    return isValid() ? TransactionId(ConstBuffer(&bytes_[kIdOffset], TransactionId::kSize)) : TransactionId();
}

std::optional<Attribute> Message::firstAttribute() const
{
    return attributeAt(bytes_, kHeaderSize);
}

std::optional<Attribute> Message::nextAttribute(const Attribute& previous) const
{
    // The previous attribute must come from this message, with nothing added since.
    return attributeAt(bytes_, endOf(previous, bytes_));
}

std::optional<Attribute> Message::findAttribute(AttributeType type) const
{
    return findIn(bytes_, type);
}

SocketAddress Message::getMappedAddress() const
{
    // The plain address is used only when the masked one is absent; a malformed masked one gives
    // an empty result instead.
    auto attribute = findAttribute(AttributeType::XorMappedAddress);
    if (!attribute)
        attribute = findAttribute(AttributeType::MappedAddress);
    if (!attribute || attribute->value.size < kAddressOffset)
        return {};

    const ConstBuffer value = attribute->value;
    const std::size_t size = value.size - kAddressOffset;
    // Family and length must agree, which also keeps the copy below within 16 bytes.
    const bool ipv4 = value.data[1] == kWireIpv4 && size == kIpv4Size;
    const bool ipv6 = value.data[1] == kWireIpv6 && size == kIpv6Size;
    if (!ipv4 && !ipv6)
        return {};

    auto port = loadBigEndian<std::uint16_t>(value.data + 2);
    std::array<std::uint8_t, kIpv6Size> address{};
    std::copy_n(value.data + kAddressOffset, size, address.begin());
    if (attribute->type == AttributeType::XorMappedAddress) {
        // A stored port of 0x3E82 becomes 0x1F90, which is 8080.
        port ^= kPortMask;
        xorAddress({address.data(), size}, getTransactionId());
    }
    return {ipv4 ? kFamilyIpv4 : kFamilyIpv6, address.data(), size, port};
}

unsigned Message::getErrorCode(std::string_view* reason) const
{
    const auto attribute = findAttribute(AttributeType::ErrorCode);
    // A missing or short attribute gives 0 and leaves the reason untouched.
    if (!attribute || attribute->value.size < kReasonOffset)
        return 0;
    if (reason)
        *reason = attribute->text().substr(kReasonOffset);
    // The bytes 4 and 38 give 438.
    return attribute->value.data[2] * 100u + attribute->value.data[3];
}

// Attributes that follow the digest, such as a fingerprint, are not covered by it, so they do not
// affect the result.
bool Message::checkIntegrity(std::string_view key) const
{
    const auto attribute = findAttribute(AttributeType::MessageIntegrity);
    if (!attribute || attribute->value.size != Sha1::kDigestSize)
        return false;

    // Every byte is compared, so that the time taken says nothing about how much of a forged digest was right.
    const Sha1::Digest expected = integrityOf({bytes_.data(), startOf(*attribute, bytes_)}, key);
    unsigned difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= expected[i] ^ attribute->value.data[i];
    return difference == 0;
}

bool Message::checkUsernameAndIntegrity(std::string_view userName, std::string_view key) const
{
    const auto attribute = findAttribute(AttributeType::Username);
    return attribute && attribute->text() == userName && checkIntegrity(key);
}

void Message::ensureHeader()
{
    // Brings the buffer to header size, so that writes at the fixed offsets stay inside it.
    if (!isValid())
        bytes_.resize(kHeaderSize);
}

void Message::addAttribute(AttributeType type, ConstBuffer value)
{
    ensureHeader();
    const std::size_t start = bytes_.size();
    const std::size_t end = start + kAttributeHeaderSize + padded(value.size);
    // Checked before the buffer grows, so a throw leaves the existing attributes and length as
    // they were. It also ensures that the value's size fits its 16-bit field.
    if (end - kHeaderSize > kMaxBodySize)
        throw std::length_error("STUN message too long");

    // The new bytes are zero, and so is the padding. The value must not point into this message,
    // since growing may move the buffer.
    bytes_.resize(end);
    storeBigEndian(&bytes_[start], static_cast<std::uint16_t>(type));
    storeBigEndian(&bytes_[start + 2], static_cast<std::uint16_t>(value.size));
    std::ranges::copy(value, bytes_.data() + start + kAttributeHeaderSize);
    storeLength(bytes_, end);
}

void Message::addUsernameAndIntegrity(std::string_view userName, std::string_view key)
{
    // The name goes in first so that the digest covers it.
    addAttribute(AttributeType::Username, userName);
    addMessageIntegrity(key);
}

void Message::addMessageIntegrity(std::string_view key)
{
    ensureHeader();
    // The digest is computed before addAttribute grows the message, so it covers just the bytes
    // already there.
    addAttribute(AttributeType::MessageIntegrity, integrityOf(bytes_, key));
}

void Message::addFingerprint()
{
    // The checksum covers a length that already counts the attribute.
    addAttribute(AttributeType::Fingerprint, std::array<std::uint8_t, kFingerprintSize>{});
    // In a message that is now 52 bytes long, the value starts at 48 and the checksum covers the
    // first 44.
    const std::size_t valueOffset = bytes_.size() - kFingerprintSize;
    storeBigEndian(&bytes_[valueOffset], fingerprintOf({bytes_.data(), valueOffset - kAttributeHeaderSize}));
}

void Message::addXorMappedAddress(const SocketAddress& address)
{
    std::array<std::uint8_t, kAddressOffset + kIpv6Size> value{};
    value[1] = address.isIpv4() ? kWireIpv4 : kWireIpv6;
    storeBigEndian(&value[2], static_cast<std::uint16_t>(address.port() ^ kPortMask));
    const MutableBuffer host(&value[kAddressOffset], address.isIpv4() ? kIpv4Size : kIpv6Size);
    std::copy(address.addressBytes(), address.addressBytesEnd(), host.data);
    // The transaction ID must already be in the header, as it masks all but the first four bytes
    // of an IPv6 address.
    xorAddress(host, getTransactionId());
    addAttribute(AttributeType::XorMappedAddress, {value.data(), kAddressOffset + host.size});
}

void Message::setErrorCode(unsigned code, std::string_view reason)
{
    if (code < 300 || code > 699)
        throw std::invalid_argument("Invalid error code");

    std::array<std::uint8_t, kReasonOffset + kMaxReasonSize> value{};
    // 438 is stored as 4 and 38.
    value[2] = static_cast<std::uint8_t>(code / 100);
    value[3] = static_cast<std::uint8_t>(code % 100);
    // A longer reason is cut to 60 bytes, which keeps the copy inside the array.
    reason = reason.substr(0, kMaxReasonSize);
    std::ranges::copy(reason, &value[kReasonOffset]);
    addAttribute(AttributeType::ErrorCode, {value.data(), kReasonOffset + reason.size()});
}

} // namespace tervane::stun
