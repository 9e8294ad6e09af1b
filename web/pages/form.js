// Shared by the settings pages. It holds no page variable: it is served without login.

// Each select shows the stored value that the page put into its data-cur attribute.
function showStoredValues() {
  var list = document.getElementsByTagName("select");
  for (var i = 0; i < list.length; i++) {
    var cur = list[i].getAttribute("data-cur");
    if (cur === null) continue;
    for (var j = 0; j < list[i].options.length; j++)
      if (list[i].options[j].value === cur) list[i].selectedIndex = j;
  }
}

// Rows of a table whose second cell is empty are hidden (keys past the last one).
function hideEmptyRows(id) {
  var rows = document.getElementById(id).rows;
  for (var i = 0; i < rows.length; i++)
    if (rows[i].cells.length > 1 && rows[i].cells[1].textContent.trim() === "") rows[i].style.display = "none";
}

// The password form posts only when both entries agree.
function samePassword(form) {
  if (form.NEWPASSWORD.value !== document.getElementById("newpw2").value) {
    alert("The two entries differ.");
    return false;
  }
  return true;
}

// The DiffServ form: an AF or user value is six characters, each 0 or 1 (the only value
// the board's start can use). An empty field is not posted, so the stored value stays;
// any other value stops the post and the page says which.
function codePoints(form) {
  var fields = ["IF0PHBAF", "IF0DSCPUD", "PHBAF_RTP", "DSCPUD_RTP"], bad = [], empty = [];
  for (var i = 0; i < fields.length; i++) {
    var f = form.elements[fields[i]];
    if (f.value === "") empty.push(f);
    else if (!/^[01]{6}$/.test(f.value)) bad.push(f.parentNode.previousElementSibling.textContent);
  }
  if (bad.length > 0) {
    document.getElementById("refused").textContent =
      "Not saved: " + bad.join(", ") + " must be six characters, each 0 or 1.";
    return false;
  }
  for (var j = 0; j < empty.length; j++) empty[j].disabled = true;
  return true;
}

window.addEventListener("load", showStoredValues);
