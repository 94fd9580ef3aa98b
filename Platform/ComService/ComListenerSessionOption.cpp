/*
 * Looks up a service's listener by type and address and passes back its answer to the option.
 */
#include "Platform/ComService/ComListenerSessionOption.h"

#include "Platform/ComService/Impl/ComAcceptOptionTaker.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComServiceImpl.h"

namespace Vorn {

int SetListenerSessionOption(ComService* service, int type, const std::wstring& address,
                             ComSessionOption* option) {
    auto* impl = dynamic_cast<ComServiceImpl*>(service);
    if (impl == nullptr || option == nullptr) return 104;
    try {
        const boost::shared_ptr<ComListener> listener = impl->FindListener(type, address);
        if (!listener) return 1;
        // Only listeners that also implement ComAcceptOptionTaker can take an option; for others
        // the cast gives null.
        auto* taker = dynamic_cast<ComAcceptOptionTaker*>(listener.get());
        return taker == nullptr ? 104 : taker->SetAcceptOption(option);
    } catch (...) {
        // An exception from the lookup or the listener gives the same 1 as no listener.
        return 1;
    }
}

}  // namespace Vorn
