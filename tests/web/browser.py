#!/usr/bin/python3
"""What a technician does in a browser, against a running board: run by test_web_browser.

  browser.py BASE_URL SCREENSHOT

Headless Chromium (Debian's chromium and chromedriver) through Selenium, with a profile of
its own that is removed at the end. Each step prints one line; the first that fails ends
the run with exit code 1. The board's side (stored keys, removed files, the events to the
main control module) is checked by the test that runs this.
"""
import shutil
import struct
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as EC
from selenium.webdriver.support.ui import Select, WebDriverWait

PASSWORD = "nolb-9"


def main(base, shot):
    profile = tempfile.mkdtemp(prefix="nolb-chromium-")
    opts = Options()
    for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + profile, "--window-size=1100,800"):
        opts.add_argument(a)
    opts.binary_location = "/usr/bin/chromium"
    drv = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    drv.set_page_load_timeout(30)
    wait = WebDriverWait(drv, 20)
    step = "start"

    def title_is(t):
        # The whole page: the server serves three connections at a time, so a script or
        # style sheet may come a little later than the title.
        wait.until(EC.title_is(t))
        wait.until(lambda d: d.execute_script("return document.readyState") == "complete"
                   and d.find_elements(By.TAG_NAME, "h1"))

    def page(name, title):
        drv.get(base + "/" + name)
        title_is(title)

    def submit_and_wait(element, title):
        old = drv.find_element(By.TAG_NAME, "html")
        element.click()
        wait.until(EC.staleness_of(old))
        title_is(title)

    try:
        step = "status page without a password"
        page("index.htm", "Board status")
        assert "NOLB" in drv.page_source or "PELT" in drv.page_source

        step = "set a password"
        page("pwchange.htm", "Password")
        drv.find_element(By.ID, "newpw").send_keys(PASSWORD)
        drv.find_element(By.ID, "newpw2").send_keys(PASSWORD)
        submit_and_wait(drv.find_element(By.ID, "setpw"), "Log in")

        step = "log in"
        drv.find_element(By.ID, "password").send_keys(PASSWORD)
        submit_and_wait(drv.find_element(By.ID, "login"), "Board status")

        step = "change the gateway"
        page("network.htm", "Network")
        gw = drv.find_element(By.ID, "IF0IPGATEWAY")
        gw.clear()
        gw.send_keys("192.168.5.1")
        submit_and_wait(drv.find_element(By.CSS_SELECTOR, "input[type=submit]"), "Network")
        assert drv.find_element(By.ID, "IF0IPGATEWAY").get_attribute("value") == "192.168.5.1"

        step = "switch the link trace on"
        page("system.htm", "System")
        Select(drv.find_element(By.ID, "BTENABLE")).select_by_value("YES")
        submit_and_wait(drv.find_element(By.CSS_SELECTOR, "input[type=submit]"), "System")
        assert Select(drv.find_element(By.ID, "BTENABLE")).first_selected_option.get_attribute("value") == "YES"

        step = "fault log"
        page("log.htm", "Fault log")
        assert drv.find_element(By.ID, "count").text == "3"
        drv.find_element(By.ID, "view").click()
        wait.until(EC.presence_of_element_located((By.ID, "log")))
        wait.until(lambda d: "index(3)" in d.find_element(By.ID, "log").text)
        text = drv.find_element(By.ID, "log").text
        assert "index(1)" in text and "second" in text, text[:300]

        step = "fault log, last record only"
        drv.find_element(By.ID, "LAST_OPT").click()
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.ID, "view").click()
        wait.until(EC.staleness_of(old))
        text = drv.find_element(By.ID, "log").text
        assert "index(3)" in text and "third" in text and "index(1)" not in text, text[:300]
        assert drv.find_element(By.ID, "LAST_OPT").is_selected()

        step = "delete two system greetings"
        page("sg_down.htm", "System greetings")
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.ID, "sglist").click()
        wait.until(EC.staleness_of(old))
        for n in ("1", "2"):
            drv.find_element(By.CSS_SELECTOR, "input[name=SGLIST1][value='%s']" % n).click()
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.CSS_SELECTOR, "input[value=' Delete ']").click()
        wait.until(EC.alert_is_present())
        drv.switch_to.alert.accept()
        wait.until(EC.staleness_of(old))
        wait.until(EC.presence_of_element_located((By.NAME, "SGLIST1")))
        left = [e.get_attribute("value") for e in drv.find_elements(By.NAME, "SGLIST1")]
        assert left == ["3"], left

        step = "a station's user greetings"
        page("ug_down.htm", "User greetings")
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.ID, "uglist").click()
        wait.until(EC.staleness_of(old))
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.NAME, "UGNUM").send_keys("2013" + Keys.ENTER)
        wait.until(EC.staleness_of(old))
        wait.until(EC.presence_of_element_located((By.NAME, "INDUG_LIST1")))
        links = [e.text for e in drv.find_elements(By.TAG_NAME, "a")]
        assert links == ["2013_1.wav", "2013_3.wav"], links

        step = "upload one system greeting"
        page("sg_ind_up.htm", "Upload one system greeting")
        wav = profile + "/12.wav"
        voice = b"\xff" * 3000  # mu-law silence
        fmt = struct.pack("<4sIHHIIHHH", b"fmt ", 18, 7, 1, 8000, 8000, 1, 8, 0)
        body = b"WAVE" + fmt + b"data" + struct.pack("<I", len(voice)) + voice
        with open(wav, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        Select(drv.find_element(By.NAME, "VSFPT_UPLOAD")).select_by_value("42")
        drv.find_element(By.ID, "uploadfile").send_keys(wav)
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        wait.until(EC.staleness_of(old))
        title_is("Upload done")

        step = "list and download the uploaded greeting"
        page("sg_down.htm", "System greetings")
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.ID, "sglist").click()
        wait.until(EC.staleness_of(old))
        wait.until(EC.presence_of_element_located((By.CSS_SELECTOR, "a[href='2_12.wav']")))
        assert drv.find_element(By.CSS_SELECTOR, "a[href='2_12.wav']").text == "12.wav"
        got = drv.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('2_12.wav').then(r => r.arrayBuffer()).then(b => {"
            "  const v = new Uint8Array(b);"
            "  done([v.length, String.fromCharCode(...v.slice(0, 4)), v[20], v[58], v[v.length - 1]]);"
            "}).catch(e => done(String(e)));")
        assert got == [58 + len(voice), "RIFF", 7, 0xFF, 0xFF], got

        step = "screenshot of the status page"
        page("index.htm", "Board status")
        if not drv.save_screenshot(shot):
            raise RuntimeError("no screenshot")

        step = "log out"
        old = drv.find_element(By.TAG_NAME, "html")
        drv.find_element(By.LINK_TEXT, "Logout").click()
        wait.until(EC.staleness_of(old))
        title_is("Log in")
        page("network.htm", "Log in")
        print("browser: done")
        return 0
    except (AssertionError, WebDriverException, RuntimeError) as e:
        print("browser: step '%s' failed: %r" % (step, e))
        try:
            print(drv.page_source[:2000])
        except WebDriverException:
            pass
        return 1
    finally:
        drv.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
