#include "config/datamodule.h"

Tdm_data* dm_data = nullptr;

Tdm_data::Tdm_data(QObject* parent) : QObject(parent) { setObjectName("dm_data"); }
Tdm_data::~Tdm_data() = default;

// Interim bodies: the INI reader and writer replace these.
void Tdm_data::DataModuleCreate() {}
void Tdm_data::loadIni(const QString&) {}
void Tdm_data::readIniFile() {}
void Tdm_data::writeIniFile() {}
QString Tdm_data::convertToUNC(const QString& fileName) const { return fileName; }
