/*
 * Appends headings, paragraphs, tables, figures and a JSON block as HTML text to one growing body,
 * which text() wraps in a head with the policy and styles. Elements appear in the order of the
 * calls, since nothing is rearranged later. Plain text goes through svg::escape on its way in.
 * Figures arrive as finished markup and the JSON has its own escaping, so those two are handled
 * differently.
 */
#include "html_page.h"

#include "svg.h"

namespace html {
namespace {

// Offline and self-contained: no script runs, nothing is fetched; inline styles, SVG and data:
// images only.
const char kPolicy[] =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src 'none'";

// The selectors must match the class names that svg::Chart writes, such as frame, grid, mark,
// mark-label and legend-text. SVG fills shapes with black by default, so without fill: none the
// frame, which is drawn after the grid, would cover it.
const char kStyle[] = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px; color: #1d2330; background: #fff; }
h1 { font-size: 20px; margin: 0 0 12px; } h2 { font-size: 16px; margin: 24px 0 8px; }
table { border-collapse: collapse; margin: 4px 0 12px; }
td, th { padding: 2px 10px; border-bottom: 1px solid #e3e6ec; text-align: left; vertical-align: top; }
th { background: #f3f5f8; } td.number { text-align: right; font-variant-numeric: tabular-nums; }
table.labelled td:first-child { font-weight: 600; white-space: nowrap; }
tr.bad td { background: #fdeaea; } tr.good td { background: #eaf7ee; }
figure { margin: 8px 0 16px; } figcaption { color: #59606e; font-size: 12px; max-width: 1000px; }
svg.chart { display: block; max-width: 100%; height: auto; font-size: 11px; }
svg .frame { fill: none; stroke: #9aa1ad; } svg .grid { stroke: #eceef2; fill: none; }
svg .tick.x, svg .axis-title.x { text-anchor: middle; } svg .tick.y { text-anchor: end; }
svg .axis-title { fill: #3b4250; font-size: 12px; } svg .axis-title.y { text-anchor: middle; }
svg .period-range { stroke: #1f5fc0; stroke-width: 1.5; fill: none; }
svg .nominal { stroke: #1d2330; stroke-dasharray: 4 3; fill: none; }
svg .line-label, svg .legend-text { fill: #3b4250; }
svg .mark { stroke-width: 1.5; fill: none; }
svg .mark.missed { stroke: #d62728; } svg .mark.repeated { stroke: #ff7f0e; }
svg .mark.late { stroke: #bcbd22; stroke-dasharray: 2 2; } svg .mark.reset { stroke: #7b3fb0; stroke-width: 2; }
svg .mark.recovered { stroke: #2ca02c; stroke-dasharray: 5 2; }
svg .mark-label { font-size: 10px; } svg .mark-label.reset { fill: #7b3fb0; } svg .mark-label.missed { fill: #d62728; }
svg .histogram-bar { fill: #2f6fd0; } svg .histogram-bar.overflow { fill: #d62728; }
svg .cdf { fill: none; stroke-width: 1.6; } svg .cdf.driver, svg .legend.driver { stroke: #2f6fd0; }
svg .cdf.bare, svg .legend.bare { stroke: #ff7f0e; } svg .legend { stroke-width: 3; }
svg .legend.missed { stroke: #d62728; } svg .legend.repeated { stroke: #ff7f0e; }
svg .legend.late { stroke: #bcbd22; } svg .legend.reset { stroke: #7b3fb0; }
svg .legend.period-range { stroke: #2f6fd0; } svg .legend.nominal { stroke: #1d2330; }
svg .legend.recovered { stroke: #2ca02c; }
)";

}  // namespace

using svg::escape;

Page::Page(std::string title) : title_(std::move(title)) {}

void Page::heading(const std::string& text) { body_ += "<h2>" + escape(text) + "</h2>\n"; }

void Page::paragraph(const std::string& text) { body_ += "<p>" + escape(text) + "</p>\n"; }

// The "labelled" class is what makes the stylesheet set the first column in bold and keep it on
// one line.
void Page::labelled(const std::vector<std::pair<std::string, std::string>>& rows,
                    const std::string& id) {
  body_ += "<table class=\"labelled\" id=\"" + escape(id) + "\">\n";
  for (const auto& [label, value] : rows) {
    body_ += "<tr><td>" + escape(label) + "</td><td>" + escape(value) + "</td></tr>\n";
  }
  body_ += "</table>\n";
}

void Page::table(const std::vector<std::string>& header,
                 const std::vector<Row>& rows,
                 const std::string& id) {
  body_ += "<table id=\"" + escape(id) + "\">\n<tr>";
  for (const std::string& cell : header) body_ += "<th>" + escape(cell) + "</th>";
  body_ += "</tr>\n";
  for (const Row& row : rows) {
    // An empty class gives a bare <tr>. The stylesheet colours the row classes "bad" and "good".
    // The number of cells is not compared with the header, so the caller keeps the two in step.
    body_ += row.cssClass.empty() ? "<tr>" : "<tr class=\"" + escape(row.cssClass) + "\">";
    for (const std::string& cell : row.cells) body_ += "<td>" + escape(cell) + "</td>";
    body_ += "</tr>\n";
  }
  body_ += "</table>\n";
}

// The figure goes in unescaped because it is markup, and escaping would show its source as text.
// The caption is plain text and is escaped.
void Page::figure(const std::string& svg, const std::string& caption) {
  body_ += "<figure>" + svg + "<figcaption>" + escape(caption) + "</figcaption></figure>\n";
}

void Page::data(const nlohmann::json& value) {
  // Inside a script element only "</" could end it early.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // In JSON "</" can occur only inside a string, where "\/" means the same as "/", so a parser
  // still reads the original value. The replacement is three characters long, hence the search
  // resumes at + 3.
  for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) {
    text.replace(at, 2, "<\\/");
  }
  body_ += "<script type=\"application/json\" id=\"report-data\">" + text + "</script>\n";
}

// The policy comes before the style element because a policy in a meta element governs only what
// follows it. Building the text changes nothing, so more elements may be added and text() called
// again.
std::string Page::text() const {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
         std::string(kPolicy) + "\">\n<title>" + escape(title_) + "</title>\n<style>" + kStyle +
         "</style>\n</head>\n<body>\n<h1>" + escape(title_) + "</h1>\n" + body_ +
         "</body>\n</html>\n";
}

}  // namespace html
