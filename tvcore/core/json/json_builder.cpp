/*
 * Fills a RapidJSON tree in place through handles that hold two untyped pointers, one to a value
 * and one to its document's allocator. `makeDocument` creates both in one shared block, and adding
 * a member or element returns a handle to the new null value with the same allocator. The setters
 * then overwrite that value, and `toString` serializes the value its handle points to.
 */
#include "tvcore/core/json/json_builder.h"

#include "tvcore/core/json/json_library.h"

namespace tervane {
namespace {

using Allocator = rapidjson::Value::AllocatorType;

constexpr std::size_t kChunkSize = 65536;

struct Document {
    Allocator allocator{kChunkSize};
    rapidjson::Value root;
};

rapidjson::Value& asValue(void* value)
{
    return *static_cast<rapidjson::Value*>(value);
}

Allocator& asAllocator(void* allocator)
{
    return *static_cast<Allocator*>(allocator);
}

} // namespace

JsonBuilder JsonBuilder::makeDocument()
{
    // Both raw pointers lead into this heap block, so they stay good when `document` is moved into
    // the builder and when the builder is copied.
    auto document = std::make_shared<Document>();
    JsonBuilder builder(&document->root, &document->allocator);
    builder.document_ = std::move(document);
    return builder;
}

void JsonBuilder::setObject()
{
    if (!asValue(value_).IsObject())
        asValue(value_).SetObject();
}

void JsonBuilder::setArray()
{
    if (!asValue(value_).IsArray())
        asValue(value_).SetArray();
}

void JsonBuilder::setString(std::string_view text)
{
    // RapidJSON refuses a null pointer even for the empty string.
    asValue(value_).SetString(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()),
                              asAllocator(allocator_));
}

JsonBuilder JsonBuilder::addMember(std::string_view name)
{
    appendMember(name);
    rapidjson::Value& object = asValue(value_);
    // `FindMember` returns the first match, so after adding "id" twice the handle leads to the
    // first "id", while the second stays in the object as null.
    const rapidjson::Value& addedName = (object.MemberEnd() - 1)->name;
    return {&object.FindMember(addedName)->value, allocator_};
}

void JsonBuilder::addMember(std::string_view name, std::string_view text)
{
    appendMember(name).setString(text);
}

JsonBuilder JsonBuilder::appendMember(std::string_view name)
{
    setObject();
    rapidjson::Value key;
    // The name is copied into the document's allocator, because the member outlives the caller's
    // text.
    JsonBuilder(&key, allocator_).setString(name);
    rapidjson::Value& object = asValue(value_).AddMember(key, rapidjson::Value(), asAllocator(allocator_));
    return {&(object.MemberEnd() - 1)->value, allocator_};
}

JsonBuilder JsonBuilder::pushBack()
{
    setArray();
    rapidjson::Value& array = asValue(value_).PushBack(rapidjson::Value(), asAllocator(allocator_));
    return {array.End() - 1, allocator_};
}

void JsonBuilder::set(bool value)
{
    asValue(value_).SetBool(value);
}

void JsonBuilder::set(std::int64_t value)
{
    asValue(value_).SetInt64(value);
}

void JsonBuilder::set(std::uint64_t value)
{
    asValue(value_).SetUint64(value);
}

std::string JsonBuilder::toString() const
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    asValue(value_).Accept(writer);
    return {text.GetString(), text.GetSize()};
}

} // namespace tervane
