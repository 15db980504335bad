#include "python/src/SettingsTable.h"

#include "pipeline/Settings.h"

namespace core {

// A setting's keyword argument, its default the settings table's.
py::arg_v Keyword(const pipeline::Setting& setting) {
  switch (setting.kind) {
    case pipeline::SettingKind::kChoice: return py::arg(setting.keyword) = std::string(DefaultChoice(setting).name);
    case pipeline::SettingKind::kNumber: return py::arg(setting.keyword) = setting.fallback;
    case pipeline::SettingKind::kSwitch: break;
  }
  return py::arg(setting.keyword) = setting.fallback != 0;
}

// The settings table as Python sees it: one dict per setting, in the order the faces check them.
py::list SettingsTable() {
  py::list table;
  for (const pipeline::Setting* s : pipeline::kSettings) {
    py::list choices;
    for (int32_t i = 0; i < s->choiceCount; ++i) {
      const pipeline::Choice& c = s->choices[i];
      choices.append(py::dict(py::arg("name") = c.name, py::arg("label") = c.label, py::arg("value") = c.value,
                              py::arg("taps") = c.taps));
    }
    const char* kinds[] = {"choice", "number", "switch"};
    py::dict row(py::arg("keyword") = s->keyword, py::arg("option") = s->option,
                 py::arg("symbol") = s->symbol ? py::object(py::str(s->symbol)) : py::object(py::none()),
                 py::arg("label") = s->label,
                 py::arg("property") = s->property ? py::object(py::str(s->property)) : py::object(py::none()),
                 py::arg("kind") = kinds[static_cast<int>(s->kind)], py::arg("choices") = choices);
    if (s->kind == pipeline::SettingKind::kChoice)
      row["default"] = DefaultChoice(*s).name;
    else if (s->kind == pipeline::SettingKind::kNumber)
      row["default"] = s->fallback, row["minimum"] = s->minimum, row["maximum"] = s->maximum;
    else
      row["default"] = s->fallback != 0;
    table.append(row);
  }
  return table;
}

void BindSettings(py::module_& m) {
  // The settings table: every setting's keyword, tool option, plug-in port, range or choices and default.
  m.def("settings", &SettingsTable);
}

}  // namespace core
