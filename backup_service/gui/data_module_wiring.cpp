/*
 * Installs two closures on the form: one runs a BackupStep over the form's current environment,
 * the data module and CreateZipfile, and one hands each last-backup moment to the data module.
 */
#include "backup_service/gui/data_module_wiring.h"

#include "backup_service/core/backup_step.h"
#include "backup_service/core/data_module.h"
#include "backup_service/core/zip_writer.h"
#include "backup_service/gui/main_form.h"

void connectDataModule(TMainForm& form, Tdm1& dm1) {
    form.setBackupStep([&form, &dm1] {
        const StepEnvironment env = form.stepEnvironment();
        BackupStep(env, dm1, &CreateZipfile).run(form.runs().storeIdentifier());
    });
    form.setLastBackupRecorder([&dm1](const QDateTime& moment) { dm1.recordLastBackup(moment); });
}
