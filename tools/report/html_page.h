// One self-contained HTML report: its styles inline, its figures inline SVG, its data an inline
// JSON block; nothing is loaded from anywhere, and the page's policy forbids that too, so that
// it opens offline from a double-click. Built element by element on one thread, then written
// once with text().
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace html {

// A table row: its cells, and a class for the row (empty for none).
struct Row {
  std::vector<std::string> cells;
  std::string cssClass;
};

class Page {
 public:
  explicit Page(std::string title);

  void heading(const std::string& text);
  void paragraph(const std::string& text);
  // A two-column table of labels and values, as the text output prints them.
  void labelled(const std::vector<std::pair<std::string, std::string>>& rows,
                const std::string& id);
  void table(const std::vector<std::string>& header,
             const std::vector<Row>& rows,
             const std::string& id);
  // An SVG figure (the text of an <svg> element) with a caption below it.
  void figure(const std::string& svg, const std::string& caption);
  // The report's figures as JSON, in <script type="application/json" id="report-data">.
  void data(const nlohmann::json& value);

  std::string text() const;

 private:
  std::string title_;  // the page's <title> and first heading
  std::string body_;   // the elements, in order
};

}  // namespace html
