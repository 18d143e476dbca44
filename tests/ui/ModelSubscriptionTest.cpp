#include "ui/kit/ModelSubscription.h"

#include "ui/ModelViewFixture.h"

#include <gtest/gtest.h>

namespace brivane::ui {
namespace {

// A presenter hears only the model it has bound: binding another one, or none, drops every
// connection made for the one before, and binding the same model again connects nothing twice.
TEST(ModelSubscription, HearsOnlyTheBoundModel) {
    testing::ViewFixture first;
    testing::ViewFixture second;
    QObject receiver;
    ModelSubscription subscription;
    int reloads = 0;
    int offsets = 0;
    const auto bind = [&](QObject* model) {
        const bool bound =
            subscription.bind(&receiver, model, {&app::AppModel::pageChanged}, [&] { ++reloads; });
        if (bound && subscription) {
            subscription.connect(subscription->results(), &app::ResultsArea::resultOffsetChanged, &receiver,
                                 [&] { ++offsets; });
        }
        return bound;
    };

    EXPECT_TRUE(bind(first.model.get()));
    EXPECT_EQ(subscription.get(), first.model.get());
    EXPECT_FALSE(bind(first.model.get()));
    emit first.model->pageChanged();
    emit first.model->results()->resultOffsetChanged();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(offsets, 1);

    EXPECT_TRUE(bind(second.model.get()));
    emit first.model->pageChanged();
    emit first.model->results()->resultOffsetChanged();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(offsets, 1);
    emit second.model->pageChanged();
    EXPECT_EQ(reloads, 2);

    QObject notAModel;
    EXPECT_TRUE(bind(&notAModel));
    EXPECT_FALSE(subscription);
    emit second.model->pageChanged();
    EXPECT_EQ(reloads, 2);
    EXPECT_FALSE(bind(nullptr)); // none was bound already
}

} // namespace
} // namespace brivane::ui
