#pragma once

#include "app/AppModel.h"

#include <QFileDialog>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace brivane::ui {

// The save dialog of a receipt: before it replaces a file that already exists it asks, and only a
// confirmed replacement closes it; "Cancel" there keeps the dialog open on the same name.
class ReceiptFileDialog : public QFileDialog {
    Q_OBJECT
public:
    ReceiptFileDialog(const QString& replaceQuestion, const QString& replaceLabel, const QString& keepLabel);
    void accept() override;

private:
    QString replaceQuestion_;
    QString replaceLabel_;
    QString keepLabel_;
    bool replacing_ = false;
};

// The folder dialog that the model asks for (folderPanelRequested): folders only, several at once,
// hidden ones shown, starting where the model says, with its message and prompt. Its window is modal
// over the window that shows this item. Every way out answers the model: the chosen folders, or a
// dismissal (Cancel, Escape, the window's close button, or this item going away while it is up). A
// panel the model dismissed itself closes without answering.
class FolderChoicePanel : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QObject* dialog READ dialog NOTIFY dialogChanged)

public:
    explicit FolderChoicePanel(QQuickItem* parent = nullptr);
    ~FolderChoicePanel() override;

    QObject* model() const { return model_.data(); }
    void setModel(QObject* model);
    // The dialog while it is up, else null.
    QFileDialog* dialog() const { return dialog_.data(); }

signals:
    void modelChanged();
    void dialogChanged();

private:
    void open(const QString& message, const QString& prompt, const QString& startFolder);
    // Hands the dialog's outcome to the model and closes it; `announce` is false while this item is
    // being destroyed.
    void answer(bool accepted, bool announce = true);
    void closeWithoutAnswer();

    QPointer<app::AppModel> model_;
    QPointer<QFileDialog> dialog_;
    QMetaObject::Connection requested_;
    QMetaObject::Connection dismissed_;
};

// The save dialog of a receipt export (receiptPanelRequested): a save dialog for one JSON file with
// the model's suggested name in the home folder and its message; a typed name is honoured (".json"
// added when it has no suffix), an existing file is asked about, and every way out answers the model
// (answerReceiptPanel), the item going away while it is up included.
class ReceiptSavePanel : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QObject* dialog READ dialog NOTIFY dialogChanged)

public:
    explicit ReceiptSavePanel(QQuickItem* parent = nullptr);
    ~ReceiptSavePanel() override;

    QObject* model() const { return model_.data(); }
    void setModel(QObject* model);
    QFileDialog* dialog() const { return dialog_.data(); }

signals:
    void modelChanged();
    void dialogChanged();

private:
    void open(const QString& suggestedName, const QString& message);
    // Hands the dialog's outcome to the model and closes it; `announce` is false while this item is
    // being destroyed.
    void answer(bool accepted, bool announce = true);

    QPointer<app::AppModel> model_;
    QPointer<QFileDialog> dialog_;
    QMetaObject::Connection requested_;
};

} // namespace brivane::ui
