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

window.addEventListener("load", showStoredValues);
