#include "tvcore/p2p/data_obfuscator.h"

#include <stdexcept>

namespace tervane {

DefaultDataObfuscatorFactory::DefaultDataObfuscatorFactory(std::shared_ptr<RandomSource> random)
    : random_(std::move(random))
{}

void DefaultDataObfuscatorFactory::supportedTypes(std::vector<DataObfuscator::Type>& types) const
{
    types.clear();
}

std::shared_ptr<DataObfuscator> DefaultDataObfuscatorFactory::create(DataObfuscator::Type type)
{
    if (type != DataObfuscator::Type::None)
        throw std::invalid_argument("Invalid obfuscator type");
    return std::make_shared<NullDataObfuscator>();
}

} // namespace tervane
