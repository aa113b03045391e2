// The line view's pages in the browser: the Now page refreshes its stations in place from
// the server's own rendering; the Yield page draws its charts from the data it carries.
(function () {
    'use strict';
    var REFRESH_MS = 3000;

    var stations = document.getElementById('stations');
    if (stations) {
        setInterval(function () {
            fetch('/now?part=stations', {cache: 'no-store'})
                .then(function (reply) { return reply.ok ? reply.text() : null; })
                .then(function (html) { if (html !== null) stations.innerHTML = html; })
                .catch(function () {});
        }, REFRESH_MS);
    }

    var data = document.getElementById('yield-data');
    if (data && window.Chart) {
        var line = JSON.parse(data.textContent);
        new Chart(document.getElementById('causes-chart'), {
            type: 'bar',
            data: {
                labels: line.causes.map(function (c) { return c.text; }),
                datasets: [{label: line.labels.failures, data: line.causes.map(function (c) { return c.count; }),
                            backgroundColor: '#c0392b'}]
            },
            options: {indexAxis: 'y', animation: false, maintainAspectRatio: false}
        });
        new Chart(document.getElementById('hours-chart'), {
            type: 'line',
            data: {
                labels: line.per_hour.map(function (h) { return h.label; }),
                datasets: [
                    {label: line.labels.finished, data: line.per_hour.map(function (h) { return h.finished; }),
                     borderColor: '#27ae60', backgroundColor: '#27ae60'},
                    {label: line.labels.failed, data: line.per_hour.map(function (h) { return h.failed; }),
                     borderColor: '#c0392b', backgroundColor: '#c0392b'}
                ]
            },
            options: {animation: false, maintainAspectRatio: false}
        });
    }
})();
