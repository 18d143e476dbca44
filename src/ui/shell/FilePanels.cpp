/*
 * Shows the folder and receipt dialogs that the model asks for and carries the user's choice back
 * to it. A request signal from the model's scan or cleanup area reaches a panel's open(), which
 * builds a dialog and returns at once; the dialog's finished signal later leads to answer(), which
 * puts the dialog away and calls the model. Each panel holds one dialog at a time in dialog_, and
 * a set dialog_ means that a request is still pending. The dialogs have no parent, so a panel must
 * put its dialog away itself, even while being destroyed.
 */
#include "ui/shell/FilePanels.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QQuickWindow>
#include <QUrl>
#include <QWindow>

namespace brivane::ui {

namespace {

QString text(const app::AppModel* model, const char* key) {
    return model != nullptr ? model->t(QString::fromLatin1(key)) : QString();
}

QString homeFolder(const app::AppModel* model) {
    // The model's own home is preferred, decoded from the file system's encoding; the user's home
    // serves without a model.
    return model != nullptr ? QFile::decodeName(model->environment().home.path().c_str()) : QDir::homePath();
}

// The dialogs are Qt's own widgets, whatever the desktop offers natively: only they let a folder
// choice take several folders and a save ask in the user's language before it replaces a file.
// Their labels come from the program's own texts.
void prepare(QFileDialog& dialog, const app::AppModel* model, const QString& prompt) {
    // Must come before the lookups of child widgets and the grid layout, which a native dialog
    // would not provide.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    dialog.setLabelText(QFileDialog::Reject, text(model, "cancel"));
    dialog.setLabelText(QFileDialog::LookIn, text(model, "ui.panel.lookIn"));
}

// The model's message, below the dialog's own controls.
void addMessage(QFileDialog& dialog, const QString& message) {
    if (message.isEmpty()) {
        return;
    }
    auto* label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("panel.message"));
    label->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        // rowCount() is the first row after the existing ones, and the label spans all columns.
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

// Shows the dialog modal over the window of the item that asked, centred on it and no larger than it,
// so that a small window keeps the whole dialog on its screen.
void showOver(QFileDialog& dialog, QQuickWindow* window) {
    dialog.setWindowModality(Qt::WindowModal);
    if (window != nullptr) {
        // Asking for the id creates the native window; before that windowHandle() can be null and
        // no transient parent could be set.
        dialog.winId();
        if (QWindow* handle = dialog.windowHandle()) {
            handle->setTransientParent(window);
        }
        const QRect frame = window->geometry();
        // The wanted size is cut to 24 less than the window each way, then raised to the dialog's
        // minimum. A 700 by 450 window gives 676 by 426, provided the minimum is smaller.
        const QSize size =
            QSize(760, 500).boundedTo(frame.size() - QSize(24, 24)).expandedTo(dialog.minimumSizeHint());
        dialog.resize(size);
        dialog.move(frame.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

// Closes a dialog that no longer answers its panel; it goes once the event loop lets it.
void putAway(QFileDialog& dialog, QObject* panel) {
    // Disconnected first, so that nothing the dialog still emits reaches the panel. The deletion
    // is deferred because answer() runs inside the dialog's own finished signal, and deleting the
    // sender there would pull it away mid-call.
    dialog.disconnect(panel);
    dialog.hide();
    dialog.deleteLater();
}

// The keys go back to the window the dialog stood over.
void handBackKeys(QQuickItem& panel) {
    if (QQuickWindow* over = panel.window()) {
        over->requestActivate();
    }
}

} // namespace

// ---- ReceiptFileDialog ----

ReceiptFileDialog::ReceiptFileDialog(const QString& replaceQuestion, const QString& replaceLabel,
                                     const QString& keepLabel)
    : replaceQuestion_(replaceQuestion), replaceLabel_(replaceLabel), keepLabel_(keepLabel) {
    // The question below replaces Qt's own, which would be in English.
    setOption(QFileDialog::DontConfirmOverwrite);
}

// Runs twice when an existing file is to be replaced: the first pass opens the question and
// returns with the dialog still up, and the confirm button sets replacing_ and calls it again. A
// new file name, a folder, or a selection of other than one file goes straight to Qt.
void ReceiptFileDialog::accept() {
    const QStringList files = selectedFiles();
    const QFileInfo chosen(files.value(0));
    if (replacing_ || files.size() != 1 || !chosen.exists() || chosen.isDir()) {
        // Cleared before Qt decides, so that one confirmation never covers a later choice should
        // the dialog stay open.
        replacing_ = false;
        QFileDialog::accept();
        return;
    }
    // Works on a copy, since replace() edits in place and the template is needed again for the
    // next question.
    const QString question = QString(replaceQuestion_).replace(QStringLiteral("%@"), chosen.fileName());
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), question, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("receipt.replace"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* replace = box->addButton(replaceLabel_, QMessageBox::AcceptRole);
    replace->setObjectName(QStringLiteral("receipt.replace.confirm"));
    QPushButton* keep = box->addButton(keepLabel_, QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("receipt.replace.cancel"));
    // Enter on the untouched question keeps the existing file.
    box->setDefaultButton(keep);
    connect(box, &QMessageBox::finished, this, [this, box, replace] {
        if (box->clickedButton() == replace) {
            replacing_ = true;
            accept();
        }
    });
    // open() does not block; the answer arrives through the finished handler above, and the box
    // deletes itself on closing.
    box->open();
}

// ---- FolderChoicePanel ----

FolderChoicePanel::FolderChoicePanel(QQuickItem* parent) : QQuickItem(parent) {}

FolderChoicePanel::~FolderChoicePanel() {
    // A panel still up when the window's content goes (a language switch rebuilds it) is dismissed.
    disconnect(requested_);
    disconnect(dismissed_);
    if (dialog_) {
        // Still tells the model of the refusal, so its request does not stay unanswered, but emits
        // no signal from an item that is being destroyed.
        answer(false, false);
    }
}

// An object that is no AppModel casts to null and so clears the model. The old connections go
// first, or the former model could still open a dialog here.
void FolderChoicePanel::setModel(QObject* object) {
    auto* model = qobject_cast<app::AppModel*>(object);
    if (model == model_.data()) {
        return;
    }
    disconnect(requested_);
    disconnect(dismissed_);
    model_ = model;
    if (model != nullptr) {
        requested_ =
            connect(model->scan(), &app::ScanArea::folderPanelRequested, this, &FolderChoicePanel::open);
        dismissed_ = connect(model->scan(), &app::ScanArea::folderPanelDismissed, this,
                             &FolderChoicePanel::closeWithoutAnswer);
    }
    emit modelChanged();
}

void FolderChoicePanel::open(const QString& message, const QString& prompt, const QString& startFolder) {
    // A request made while a dialog is up is dropped without an answer of its own.
    if (dialog_) {
        return;
    }
    auto* dialog = new QFileDialog(nullptr, prompt);
    dialog->setObjectName(QStringLiteral("folders.panel"));
    prepare(*dialog, model_.data(), prompt);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    dialog->setLabelText(QFileDialog::FileName, text(model_.data(), "ui.panel.folders"));
    // Only folders are offered: the type row would name Qt's own "Directories" filter.
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
        if (auto* widget = dialog->findChild<QWidget*>(QLatin1String(name))) {
            widget->hide();
        }
    }
    dialog->setDirectory(startFolder.isEmpty() ? homeFolder(model_.data()) : startFolder);
    // A folder dialog selects one folder at a time; the choice may hold several.
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
        // These are the object names Qt gives the two file views; the sidebar is a view as well
        // and keeps its own selection mode.
        if (view->objectName() == QLatin1String("listView") ||
            view->objectName() == QLatin1String("treeView")) {
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    addMessage(*dialog, message);
    connect(dialog, &QDialog::finished, this, [this](int result) { answer(result == QDialog::Accepted); });
    // Stored before the signal, so that listeners already see the new dialog.
    dialog_ = dialog;
    emit dialogChanged();
    showOver(*dialog, window());
}

void FolderChoicePanel::answer(bool accepted, bool announce) {
    QPointer<QFileDialog> dialog = dialog_;
    // Cleared before any signal or model call, so that a new request made in response gets past
    // the check in open().
    dialog_.clear();
    QList<QUrl> folders;
    if (dialog) {
        if (accepted) {
            for (const QString& path : dialog->selectedFiles()) {
                folders.append(QUrl::fromLocalFile(path));
            }
        }
        putAway(*dialog, this);
    }
    if (announce) {
        emit dialogChanged();
        handBackKeys(*this);
    }
    // The model hears last, when the dialog is hidden and its paths have been read. A refusal
    // carries an empty list.
    if (model_) {
        model_->scan()->answerFolderPanel(accepted, folders);
    }
}

// Serves the model's own dismissal, so the model gets no answer back; without an open dialog
// nothing happens.
void FolderChoicePanel::closeWithoutAnswer() {
    if (!dialog_) {
        return;
    }
    putAway(*dialog_, this);
    dialog_.clear();
    emit dialogChanged();
    handBackKeys(*this);
}

// ---- ReceiptSavePanel ----

ReceiptSavePanel::ReceiptSavePanel(QQuickItem* parent) : QQuickItem(parent) {}

ReceiptSavePanel::~ReceiptSavePanel() {
    disconnect(requested_);
    if (dialog_) {
        answer(false, false);
    }
}

void ReceiptSavePanel::setModel(QObject* object) {
    auto* model = qobject_cast<app::AppModel*>(object);
    if (model == model_.data()) {
        return;
    }
    disconnect(requested_);
    model_ = model;
    if (model != nullptr) {
        requested_ = connect(model->cleanup(), &app::CleanupArea::receiptPanelRequested, this,
                             &ReceiptSavePanel::open);
    }
    emit modelChanged();
}

void ReceiptSavePanel::open(const QString& suggestedName, const QString& message) {
    if (dialog_) {
        return;
    }
    const app::AppModel* model = model_.data();
    auto* dialog = new ReceiptFileDialog(text(model, "ui.panel.replace"),
                                         text(model, "ui.panel.replace.action"), text(model, "cancel"));
    dialog->setObjectName(QStringLiteral("receipt.panel"));
    dialog->setWindowTitle(text(model, "receipt.export"));
    prepare(*dialog, model, text(model, "ui.panel.save"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({QStringLiteral("JSON (*.json)")});
    // Added to a name typed without a suffix: "receipt" becomes "receipt.json", and the replace
    // question checks that full name.
    dialog->setDefaultSuffix(QStringLiteral("json"));
    dialog->setLabelText(QFileDialog::FileName, text(model, "ui.panel.fileName"));
    dialog->setLabelText(QFileDialog::FileType, text(model, "ui.panel.fileType"));
    dialog->setDirectory(homeFolder(model));
    // Follows setDirectory(), so that a bare name is placed in the home folder.
    dialog->selectFile(suggestedName);
    addMessage(*dialog, message);
    connect(dialog, &QDialog::finished, this, [this](int result) { answer(result == QDialog::Accepted); });
    dialog_ = dialog;
    emit dialogChanged();
    showOver(*dialog, window());
}

// Takes the same order as the folder panel: clear, read the choice, put away, announce, then tell
// the model.
void ReceiptSavePanel::answer(bool accepted, bool announce) {
    QPointer<QFileDialog> dialog = dialog_;
    dialog_.clear();
    QUrl file;
    if (dialog) {
        if (accepted && !dialog->selectedFiles().isEmpty()) {
            file = QUrl::fromLocalFile(dialog->selectedFiles().first());
        }
        putAway(*dialog, this);
    }
    if (announce) {
        emit dialogChanged();
        handBackKeys(*this);
    }
    if (model_) {
        // An accepted dialog that yields no file is reported as a refusal, so an accepted answer
        // comes with a file.
        model_->cleanup()->answerReceiptPanel(accepted && !file.isEmpty(), file);
    }
}

} // namespace brivane::ui
