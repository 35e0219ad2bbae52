#pragma once

class TMainForm;
class Tdm1;

// Gives the window's backup and upload steps the data module and the ZIP writer they use.
void connectDataModule(TMainForm& form, Tdm1& dm1);
