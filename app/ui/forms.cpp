/*
 * Creates the program's windows, keeps them in global pointers and connects those that need the
 * main window through callbacks. The windows have no Qt parent, so DestroyForms is what deletes
 * them, in reverse order with the main window last.
 */
#include "app/ui/forms.h"

#include "app/ui/about_window.h"
#include "app/ui/add_folder_window.h"
#include "app/ui/additional_window.h"
#include "app/ui/dialog1_window.h"
#include "app/ui/log_window.h"
#include "app/ui/main_file_list.h"
#include "app/ui/main_window.h"
#include "app/ui/ui_helpers.h"
#include "app/ui/view_window.h"

#include <QTreeWidget>

namespace trovane {

TfMain* fMain = nullptr;
TfView* fView = nullptr;
TfAdd_folder* fAdd_folder = nullptr;
TfAbout* fAbout = nullptr;
TfAdditional* fAdditional = nullptr;
TfDialog1* fDialog1 = nullptr;
TfLog* fLog = nullptr;

namespace {

template <class T>
T* create(const char* name) {
    auto* form = new T(nullptr);
    form->setObjectName(QLatin1String(name));
    // A class name set by the form's own constructor is kept, as TfLog does.
    if (!form->property(kVclClassProperty).isValid())
        form->setProperty(kVclClassProperty, QLatin1String(name));
    return form;
}

template <class T>
void destroy(T*& form) {
    delete form;
    // Cleared so that null tests on the globals, such as those in the log window, see that the
    // form is gone.
    form = nullptr;
}

}  // namespace

void CreateForms() {
    fMain = create<TfMain>("fMain");
    fView = create<TfView>("fView");
    fAdd_folder = create<TfAdd_folder>("fAdd_folder");
    fAbout = create<TfAbout>("fAbout");
    fAdditional = create<TfAdditional>("fAdditional");
    fDialog1 = create<TfDialog1>("fDialog1");
    fLog = create<TfLog>("fLog");

    // The callbacks read fMain when they run and not when they are set, so they must not be called
    // once the main window is destroyed.
    fAdditional->OnSaveToSettings = [] { fMain->save_to_settings(); };
    fAdditional->OnLoadFromSettings = [] { fMain->load_from_settings(2); };
    fAdd_folder->OnStart = [] { fMain->FileList()->ListView()->setSortingEnabled(false); };
    fAdd_folder->OnAddFile = [](const std::string& path) {
        fMain->FileList()->AddToFileList(path);
        fMain->FileList()->RefreshStatusCount();
    };
}

void DestroyForms() {
    destroy(fLog);
    destroy(fDialog1);
    destroy(fAdditional);
    destroy(fAbout);
    destroy(fAdd_folder);
    destroy(fView);
    destroy(fMain);
}

}  // namespace trovane
