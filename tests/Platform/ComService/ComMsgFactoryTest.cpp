/*
 * Checks who owns the creators handed to a message factory and when they are destroyed. Each
 * IdCreator writes its id into a vector from its destructor, so the vector's content shows which
 * creators went and in what order. Copies of a factory share one registry, which lives until the
 * last of them is gone.
 */
#include "Platform/ComService/ComMsgFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/ComService/ComMsg.h"
#include "Platform/ComService/ComMsgCreator.h"

namespace {

class IdMsg : public Vorn::ComMsg {
public:
    explicit IdMsg(int value) : id(value) {}
    const int id;
};

// Makes IdMsg objects with its own id and writes into `events` when it is destroyed.
class IdCreator : public Vorn::ComMsgCreator {
public:
    IdCreator(int value, std::vector<int>* log) : id(value), destroyed(log) {}
    ~IdCreator() override { destroyed->push_back(id); }
    Vorn::ComMsg* Create() override { return new IdMsg(id); }
    const int id;
    std::vector<int>* destroyed;
};

// Takes ownership of the message and frees it on return; null gives -1. The cast holds because the
// creators in these tests make nothing but IdMsg.
int IdOf(Vorn::ComMsg* msg) {
    std::unique_ptr<Vorn::ComMsg> owned(msg);
    return owned ? static_cast<IdMsg*>(owned.get())->id : -1;
}

TEST(ComMsgFactoryTest, CreatorsAreKeptOncePerIdAndDestroyedWithTheFactory) {
    // Declared outside the block, because the creators write to it while the factory is being
    // destroyed.
    std::vector<int> destroyed;
    {
        Vorn::ComMsgFactory factory;
        EXPECT_EQ(nullptr, factory.CreateMsg(5));
        factory.AddMsgCreator(9, new IdCreator(90, &destroyed));
        factory.AddMsgCreator(5, new IdCreator(50, &destroyed));
        factory.AddMsgCreator(5, new IdCreator(51, &destroyed));
        EXPECT_EQ((std::vector<int>{51}), destroyed) << "a second creator for an id goes at once";
        factory.AddMsgCreator(7, nullptr);
        // The first creator for id 5 stayed in place; the later one, 51, was the one destroyed.
        EXPECT_EQ(50, IdOf(factory.CreateMsg(5)));
        EXPECT_EQ(90, IdOf(factory.CreateMsg(9)));
        EXPECT_EQ(-1, IdOf(factory.CreateMsg(7)));
    }
    EXPECT_EQ((std::vector<int>{51, 50, 90}), destroyed) << "in ascending id order, once each";
}

TEST(ComMsgFactoryTest, CopiesShareTheRegistryAndTheLastOneDestroysIt) {
    std::vector<int> destroyed;
    {
        auto original = std::make_unique<Vorn::ComMsgFactory>();
        original->AddMsgCreator(1, new IdCreator(10, &destroyed));
        Vorn::ComMsgFactory copy(*original);
        Vorn::ComMsgFactory assigned;
        assigned.AddMsgCreator(3, new IdCreator(30, &destroyed));
        assigned = *original;
        EXPECT_EQ((std::vector<int>{30}), destroyed) << "the replaced registry had no other owner";
        copy.AddMsgCreator(2, new IdCreator(20, &destroyed));
        // Added through the copy and found through the original: both look into the same registry.
        EXPECT_EQ(20, IdOf(original->CreateMsg(2)));
        original.reset();
        EXPECT_EQ(10, IdOf(assigned.CreateMsg(1)));
        // The original is gone, but copy and assigned still hold the registry, so nothing more was
        // destroyed.
        EXPECT_EQ((std::vector<int>{30}), destroyed);
    }
    EXPECT_EQ((std::vector<int>{30, 10, 20}), destroyed);
}

}  // namespace
